// The Kindle settings of one library: which kind of e-reader books go to, the reader
// drive picked last, how books reach a Kindle, the mail account for delivery by e-mail
// and the addresses for delivery through Kesta's service. Kept as pretty-printed JSON in
// `kindle.json` beside `kesta.db`; the mail password is never in it (the keychain holds it).
//
// The same record travels as the reply of `kindle_settings`, as the argument of
// `save_kindle_settings` and in a backup's manifest; all of them read it with the rules
// here (decode below) and write it with kindle_settings_to_value / _to_json.
//
// Writing: every writer of `kindle.json` in this process goes through the functions below,
// which take one lock between them, so a save, a remembered drive and a restore never
// interleave; each write goes to a temporary file that is flushed and renamed into place,
// so a cut write leaves the previous file whole. Reading takes no lock: a reader sees the
// old file or the new one, never a mix. Blocking; any thread except the window's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "core/json/json_decode.h"

namespace kesta {

enum class ReaderKind { kindle, kobo, pocketbook, tolino, other };
enum class DeliveryMethod { app, kesta, email };

inline constexpr std::array<std::string_view, 5> kReaderKindTexts = {"kindle", "kobo", "pocketbook", "tolino", "other"};
inline constexpr std::array<std::string_view, 3> kDeliveryMethodTexts = {"app", "kesta", "email"};

std::string_view to_text(ReaderKind kind);
std::string_view to_text(DeliveryMethod method);

// A name, exactly and case-sensitively; otherwise "unknown variant `x`, expected one of
// `kindle`, `kobo`, `pocketbook`, `tolino`, `other`".
CoreResult<ReaderKind> reader_kind_from_name(std::string_view name);

struct MailSettings {
  std::vector<std::string> kindle;  // every message goes to all of them
  std::string from;
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // with host, names the password in the keychain

  bool operator==(const MailSettings&) const = default;
};

struct KindleSettings {
  std::optional<ReaderKind> reader;  // nothing: not chosen yet
  std::optional<std::string> drive;  // the reader drive's name picked last
  DeliveryMethod method = DeliveryMethod::app;
  std::optional<MailSettings> mail;
  std::vector<std::string> kesta;  // addresses for delivery through Kesta's service

  bool operator==(const KindleSettings&) const = default;
};

// Reading from JSON (texts with places, or parsed values): an object with the keys above
// (unknown keys skipped, a known key twice refused) or an array of the values in order.
// A missing "reader" reads as kindle (the file predates the choice of reader), a missing
// "drive" or "mail" as nothing, a missing "kesta" as an empty list; "method" is required;
// every key of "mail" is required. The two value sets read as their name, or an object
// whose one key is the name and whose value is null.
CoreResult<void> decode(JsonValue value, ReaderKind& out);
CoreResult<void> decode(JsonValue value, DeliveryMethod& out);
CoreResult<void> decode(JsonValue value, MailSettings& out);
CoreResult<void> decode(JsonValue value, KindleSettings& out);

// A whole text by the file's rules: blanks around the value only, no byte-order mark.
// Errors are Json with the reader's description and its line and column.
CoreResult<KindleSettings> kindle_settings_from_text(std::string_view text);

// All five keys in declared order, absent values as null; `mail` with its five keys in order.
Json kindle_settings_to_value(const KindleSettings& settings);
// The file's bytes: the value above pretty-printed, no line break at the end.
std::string kindle_settings_to_json(const KindleSettings& settings);

inline constexpr std::string_view kKindleSettingsFileName = "kindle.json";

// The settings in `folder`'s kindle.json; the default record when the file or the folder
// does not exist. Errors are Invalid sentences: "The Kindle settings could not be read:
// {system's description}" or "The Kindle settings (kindle.json) are damaged: {reader's
// description}".
CoreResult<KindleSettings> read_kindle_settings(const std::filesystem::path& folder);

// Replaces `folder`'s kindle.json with the settings (the folder is not created). Error:
// the Invalid sentence "The Kindle settings could not be saved: {system's description}".
CoreResult<void> write_kindle_settings(const std::filesystem::path& folder, const KindleSettings& settings);

// Reads the settings, lets `change` alter them and writes them back, all under the write
// lock, so no other writer's change can fall between the read and the write. Errors are
// those of reading (nothing is written) and of writing.
CoreResult<void> update_kindle_settings(const std::filesystem::path& folder,
                                        const std::function<void(KindleSettings&)>& change);

// Writes the settings only when `folder` has no kindle.json yet, under the write lock and
// without ever replacing a file that appears meanwhile. Answers whether it wrote; errors
// as write_kindle_settings.
CoreResult<bool> write_kindle_settings_if_absent(const std::filesystem::path& folder, const KindleSettings& settings);

}  // namespace kesta
