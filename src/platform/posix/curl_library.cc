/*
 * Loads libcurl at run time and fills CurlLibrary's function pointers with the functions the HTTP
 * client calls. load opens the shared library, looks up every symbol and then runs libcurl's
 * global set-up. The destructor undoes that set-up and drops the loader's reference. A failed load
 * returns IoError and leaves `library` untouched.
 */
#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace tarn {
namespace {

constexpr char kLibraryName[] = "libcurl.so.4";

// The address of `name` in `handle` as a function pointer of `T`'s type.
template <typename T>
bool find(void* handle, const char* name, T* function, std::string* missing) {
  // dlsym gives null when the symbol is absent. Each absent name is added to `missing`,
  // comma-separated, such as "curl_multi_poll, curl_multi_wakeup".
  void* address = ::dlsym(handle, name);
  if (!address) {
    *missing += std::string(missing->empty() ? "" : ", ") + name;
    return false;
  }
  *function = reinterpret_cast<T>(address);
  return true;
}

}  // namespace

Status CurlLibrary::load(std::unique_ptr<CurlLibrary>* library) {
  std::unique_ptr<CurlLibrary> loaded(new CurlLibrary());
  // Never unmapped once loaded: the TLS library it brings registers
  // process-exit handlers of its own, which must find their code in place.
  loaded->handle_ = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!loaded->handle_) {
    const char* why = ::dlerror();
    return Status::io_error(std::string("the etcd store needs libcurl (") + kLibraryName +
                            "), which cannot be loaded: " + (why ? why : "unknown reason"));
  }
  void* h = loaded->handle_;
  std::string missing;
  CURLcode (*global_init)(long) = nullptr;
  // `&=` rather than `&&`, so every lookup runs and the error names each absent function, not only
  // the first.
  bool all = find(h, "curl_global_init", &global_init, &missing);
  all &= find(h, "curl_global_cleanup", &loaded->global_cleanup_, &missing);
  all &= find(h, "curl_easy_init", &loaded->easy_init, &missing);
  all &= find(h, "curl_easy_cleanup", &loaded->easy_cleanup, &missing);
  all &= find(h, "curl_easy_reset", &loaded->easy_reset, &missing);
  all &= find(h, "curl_easy_setopt", &loaded->easy_setopt, &missing);
  all &= find(h, "curl_easy_perform", &loaded->easy_perform, &missing);
  all &= find(h, "curl_easy_getinfo", &loaded->easy_getinfo, &missing);
  all &= find(h, "curl_easy_strerror", &loaded->easy_strerror, &missing);
  all &= find(h, "curl_slist_append", &loaded->slist_append, &missing);
  all &= find(h, "curl_slist_free_all", &loaded->slist_free_all, &missing);
  all &= find(h, "curl_multi_init", &loaded->multi_init, &missing);
  all &= find(h, "curl_multi_cleanup", &loaded->multi_cleanup, &missing);
  all &= find(h, "curl_multi_add_handle", &loaded->multi_add_handle, &missing);
  all &= find(h, "curl_multi_remove_handle", &loaded->multi_remove_handle, &missing);
  all &= find(h, "curl_multi_perform", &loaded->multi_perform, &missing);
  all &= find(h, "curl_multi_poll", &loaded->multi_poll, &missing);
  all &= find(h, "curl_multi_wakeup", &loaded->multi_wakeup, &missing);
  all &= find(h, "curl_multi_info_read", &loaded->multi_info_read, &missing);
  if (!all) {
    // Cleared so that the destructor of `loaded`, run on this return, skips a global clean-up
    // whose set-up never ran; it still closes the handle.
    loaded->global_cleanup_ = nullptr;
    return Status::io_error(std::string("the libcurl found (") + kLibraryName +
                            ") is too old for the etcd store: it lacks " + missing);
  }
  // Counted by libcurl (and safe on any thread since 7.84): each client's
  // set-up is undone by its own clean-up.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    // Likewise, a set-up that failed is not undone.
    loaded->global_cleanup_ = nullptr;
    return Status::io_error("libcurl's global set-up failed");
  }
  *library = std::move(loaded);
  return Status::ok();
}

CurlLibrary::~CurlLibrary() {
  // The clean-up runs before dlclose, since the function it calls lives in the library.
  if (global_cleanup_) global_cleanup_();
  if (handle_) ::dlclose(handle_);
}

}  // namespace tarn
