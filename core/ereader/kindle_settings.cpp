#include "core/ereader/kindle_settings.h"

#include <sys/stat.h>

#include <mutex>

#include "core/files/read_file.h"
#include "core/files/staged_file.h"

namespace kesta {

namespace {

// The one lock of every writer of kindle.json in this process.
std::mutex& settings_write_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path settings_path(const std::filesystem::path& folder) {
  return folder / std::string(kKindleSettingsFileName);
}

CoreError save_error(const CoreError& error) {
  return CoreError::invalid("The Kindle settings could not be saved: " + error.text);
}

Json texts_value(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// Writes through a staged file beside the destination. Caller holds the write lock.
CoreResult<void> write_locked(const std::filesystem::path& folder, const KindleSettings& settings,
                              Placement placement) {
  const std::filesystem::path path = settings_path(folder);
  auto staged = StagedFile::create(path);
  if (!staged.ok()) return fail(save_error(staged.error()));
  if (auto written = staged->write_all(kindle_settings_to_json(settings)); !written.ok())
    return fail(save_error(written.error()));
  if (auto placed = staged->place(path, placement); !placed.ok()) return fail(save_error(placed.error()));
  return {};
}

bool exists_at_all(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string_view to_text(ReaderKind kind) { return kReaderKindTexts[static_cast<std::size_t>(kind)]; }
std::string_view to_text(DeliveryMethod method) { return kDeliveryMethodTexts[static_cast<std::size_t>(method)]; }

CoreResult<ReaderKind> reader_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kReaderKindTexts.size(); ++i)
    if (kReaderKindTexts[i] == name) return static_cast<ReaderKind>(i);
  return fail(CoreError::json(unknown_variant_message(name, kReaderKindTexts)));
}

CoreResult<void> decode(JsonValue value, ReaderKind& out) {
  out = static_cast<ReaderKind>(TRY(decode_unit_variant(value, kReaderKindTexts)));
  return {};
}

CoreResult<void> decode(JsonValue value, DeliveryMethod& out) {
  out = static_cast<DeliveryMethod>(TRY(decode_unit_variant(value, kDeliveryMethodTexts)));
  return {};
}

CoreResult<void> decode(JsonValue value, MailSettings& out) {
  return RecordReader("MailSettings")
      .required("kindle", out.kindle)
      .required("from", out.from)
      .required("host", out.host)
      .required("port", out.port)
      .required("username", out.username)
      .read(value);
}

CoreResult<void> decode(JsonValue value, KindleSettings& out) {
  // A record without the key comes from before the reader could be chosen, when every
  // library sent to a Kindle.
  out.reader = ReaderKind::kindle;
  out.drive.reset();
  out.mail.reset();
  out.kesta.clear();
  return RecordReader("KindleSettings")
      .optional("reader", out.reader)
      .optional("drive", out.drive)
      .required("method", out.method)
      .optional("mail", out.mail)
      .with_default("kesta", out.kesta)
      .read(value);
}

CoreResult<KindleSettings> kindle_settings_from_text(std::string_view text) {
  // Unknown keys are skipped however often they come, so repeats are kept for the record
  // reader to judge: its own keys twice are refused there.
  return decode_json_text<KindleSettings>(text, {.allow_duplicate_keys = true, .keep_duplicate_keys = true});
}

Json kindle_settings_to_value(const KindleSettings& settings) {
  Json value = Json::object();
  value["reader"] = settings.reader ? Json(std::string(to_text(*settings.reader))) : Json(nullptr);
  value["drive"] = settings.drive ? Json(*settings.drive) : Json(nullptr);
  value["method"] = std::string(to_text(settings.method));
  if (settings.mail) {
    Json mail = Json::object();
    mail["kindle"] = texts_value(settings.mail->kindle);
    mail["from"] = settings.mail->from;
    mail["host"] = settings.mail->host;
    mail["port"] = settings.mail->port;
    mail["username"] = settings.mail->username;
    value["mail"] = std::move(mail);
  } else {
    value["mail"] = nullptr;
  }
  value["kesta"] = texts_value(settings.kesta);
  return value;
}

std::string kindle_settings_to_json(const KindleSettings& settings) {
  return write_json_pretty(kindle_settings_to_value(settings));
}

CoreResult<KindleSettings> read_kindle_settings(const std::filesystem::path& folder) {
  auto bytes = read_file_if_present(settings_path(folder));
  if (!bytes.ok()) return fail(CoreError::invalid("The Kindle settings could not be read: " + bytes.error().text));
  if (!bytes->has_value()) return KindleSettings{};
  auto settings = kindle_settings_from_text(**bytes);
  if (!settings.ok())
    return fail(CoreError::invalid("The Kindle settings (" + std::string(kKindleSettingsFileName) +
                                   ") are damaged: " + settings.error().text));
  return settings;
}

CoreResult<void> write_kindle_settings(const std::filesystem::path& folder, const KindleSettings& settings) {
  std::lock_guard lock(settings_write_lock());
  return write_locked(folder, settings, Placement::Replace);
}

CoreResult<void> update_kindle_settings(const std::filesystem::path& folder,
                                        const std::function<void(KindleSettings&)>& change) {
  std::lock_guard lock(settings_write_lock());
  KindleSettings settings = TRY(read_kindle_settings(folder));
  change(settings);
  return write_locked(folder, settings, Placement::Replace);
}

CoreResult<bool> write_kindle_settings_if_absent(const std::filesystem::path& folder, const KindleSettings& settings) {
  std::lock_guard lock(settings_write_lock());
  const std::filesystem::path path = settings_path(folder);
  if (exists_at_all(path)) return false;
  auto written = write_locked(folder, settings, Placement::KeepExisting);
  // Another program may have put a file there after the look; it stays.
  if (!written.ok()) {
    if (exists_at_all(path)) return false;
    return fail(std::move(written).error());
  }
  return true;
}

}  // namespace kesta
