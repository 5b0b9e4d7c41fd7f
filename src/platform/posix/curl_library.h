// CurlLibrary: libcurl, loaded with dlopen when an HTTP client is first
// opened, and the few of its functions that the client calls. The program
// is not linked with libcurl: a server on the file store never maps it nor
// the TLS, compression and name libraries it pulls in (several MB resident).
// One object per client; loading again only counts up the loader's reference.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <memory>

#include "platform/status.h"

namespace tarn {

class CurlLibrary {
 public:
  // Loads libcurl.so.4 and runs its global set-up; IoError naming the
  // library and the loader's words when it cannot be loaded.
  static Status load(std::unique_ptr<CurlLibrary>* library);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;

 private:
  CurlLibrary() = default;

  void* handle_ = nullptr;
  void (*global_cleanup_)() = nullptr;
};

}  // namespace tarn
