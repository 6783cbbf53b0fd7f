/*
 * Runs the minisign program to make key pairs and signatures, and hands back the text of the files
 * it writes. Key making and signing both go through run_minisign, which throws when the program
 * cannot run or exits with a nonzero code, so a signature file is read only after minisign has
 * succeeded.
 */
#include "tests/support/minisign_tool.h"

#include <stdexcept>
#include <vector>

#include "app/platform/child_process.h"
#include "core/crypto/base64.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {

namespace fs = std::filesystem;

namespace {

void run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  auto code = platform::run_program(args);
  if (!code || *code != 0)
    throw std::runtime_error("minisign failed: " + (code ? std::to_string(*code) : code.error()));
}

}  // namespace

std::string MinisignKeyFiles::public_key_text() const { return read_file(public_key); }

std::string MinisignKeyFiles::public_key_setting() const { return base64_encode(public_key_text()); }

MinisignKeyFiles make_minisign_key(const fs::path& folder, const std::string& name) {
  MinisignKeyFiles key{folder / (name + ".pub"), folder / (name + ".key")};
  // -W makes a key without a password, so no prompt holds up the test; -f overwrites an earlier
  // pair of the same name.
  run_minisign({"-G", "-W", "-f", "-p", key.public_key.string(), "-s", key.secret_key.string()});
  return key;
}

std::string minisign_signature(const MinisignKeyFiles& key, const fs::path& file, bool legacy,
                               const std::string& trusted_comment) {
  // The suffix is added to the whole name: book.deb gives book.deb.minisig.
  fs::path signature = file.string() + ".minisig";
  std::vector<std::string> args{
      "-S", "-s", key.secret_key.string(), "-m", file.string(), "-x", signature.string(), "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return read_file(signature);
}

}  // namespace kesta::test
