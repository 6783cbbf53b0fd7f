#include "app/account/trust_store.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace kesta::app {
namespace {

// What a file looked like when the store was read from it.
struct FileLook {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileLook& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::optional<FileLook> look_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileLook{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct FreeStore {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, FreeStore>;

// The store this thread read last, with what it was read from.
struct ThreadStore {
  std::string file;
  std::string folder;
  std::optional<FileLook> look;
  StorePtr store;
};

// A new store from the file and the folder of hashed certificates (either may be
// empty), with the verification flags libcurl sets on a store it reads itself.
StorePtr read_store(const std::string& file, const std::string& folder) {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) != 1) return nullptr;
  if (!folder.empty() && X509_STORE_load_path(store.get(), folder.c_str()) != 1) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

CURLcode install_store(CURL*, void* ssl_context, void* data) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(data));
  return CURLE_OK;
}

}  // namespace

bool use_trusted_store(CURL* curl, const std::optional<std::string>& ca_file) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr || std::strncmp(info->ssl_version, "OpenSSL/", 8) != 0)
    return false;
  std::string file = ca_file ? *ca_file : (info->cainfo != nullptr ? info->cainfo : "");
  std::string folder = ca_file ? "" : (info->capath != nullptr ? info->capath : "");
  if (file.empty() && folder.empty()) return false;
  std::optional<FileLook> look;
  if (!file.empty()) {
    look = look_at(file);
    if (!look) return false;
  }

  thread_local ThreadStore kept;
  if (!kept.store || kept.file != file || kept.folder != folder || kept.look != look) {
    kept.store.reset();
    StorePtr store = read_store(file, folder);
    if (!store) return false;
    kept = ThreadStore{file, folder, look, std::move(store)};
  }
  // libcurl reads nothing itself: the transfer's context takes this thread's store.
  if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_store) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, kept.store.get()) != CURLE_OK) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  return true;
}

}  // namespace kesta::app
