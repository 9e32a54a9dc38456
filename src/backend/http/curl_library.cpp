/*
 * Loads libcurl by name at run time with dlopen, looks up each function the HTTP code calls into a
 * CurlLibrary table of pointers, and runs curl_global_init once it has them all. The process-wide
 * copy is made lazily by loaded() on first use; a function-local static is initialised by one
 * thread only, and the outcome (table, reason, flag) is kept for the life of the process.
 * curlLibrary, curlLibraryIfLoadable and curlLibraryProblem are three views of that one outcome: a
 * throw, a null, or the reason text.
 */
#include "backend/http/curl_library.h"

#include <dlfcn.h>

#include "backend/http/http_client.h"

namespace kestrune::http {
namespace {

template <typename Function>
bool find(void* handle, const char* symbol, Function& out, std::string& problem) {
  // dlsym gives null for an absent symbol; the symbol's name then becomes the reason, so the
  // caller can say which function the installed libcurl lacks.
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) {
    problem = std::string("it has no ") + symbol;
    return false;
  }
  out = reinterpret_cast<Function>(address);
  return true;
}

struct Loaded {
  CurlLibrary library;
  std::string problem;
  bool ok = false;
};

const Loaded& loaded() {
  // Never unloaded: transfers may still run on other threads while the process exits.
  static const Loaded* once = [] {
    // The failure reason is kept alongside the flag, so every later call reports the same text
    // without trying the load again.
    auto* result = new Loaded;
    result->ok = loadCurlLibrary(kCurlLibraryName, result->library, result->problem);
    return result;
  }();
  return *once;
}

}  // namespace

bool loadCurlLibrary(const char* name, CurlLibrary& out, std::string& problem) {
  const std::string prefix = std::string("libcurl (") + name + ") could not be loaded: ";
  // RTLD_NOW resolves libcurl's own dependencies here, so a broken install fails at this point
  // rather than in the middle of a transfer; RTLD_LOCAL keeps its symbols from being used to
  // resolve other libraries.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    problem = prefix + (reason != nullptr ? reason : "unknown reason");
    return false;
  }
  CurlLibrary library;
  std::string missing;
  // The && chain stops at the first absent function, so missing names only that one. The caller's
  // out is written only after everything succeeds, which leaves its table untouched on any
  // failure.
  const bool all = find(handle, "curl_global_init", library.global_init, missing) &&
                   find(handle, "curl_free", library.free, missing) && find(handle, "curl_url", library.url, missing) &&
                   find(handle, "curl_url_set", library.url_set, missing) &&
                   find(handle, "curl_url_get", library.url_get, missing) &&
                   find(handle, "curl_url_cleanup", library.url_cleanup, missing) &&
                   find(handle, "curl_share_init", library.share_init, missing) &&
                   find(handle, "curl_share_setopt", library.share_setopt, missing) &&
                   find(handle, "curl_share_cleanup", library.share_cleanup, missing) &&
                   find(handle, "curl_multi_init", library.multi_init, missing) &&
                   find(handle, "curl_multi_cleanup", library.multi_cleanup, missing) &&
                   find(handle, "curl_multi_add_handle", library.multi_add_handle, missing) &&
                   find(handle, "curl_multi_remove_handle", library.multi_remove_handle, missing) &&
                   find(handle, "curl_multi_perform", library.multi_perform, missing) &&
                   find(handle, "curl_multi_poll", library.multi_poll, missing) &&
                   find(handle, "curl_multi_wakeup", library.multi_wakeup, missing) &&
                   find(handle, "curl_multi_info_read", library.multi_info_read, missing) &&
                   find(handle, "curl_multi_strerror", library.multi_strerror, missing) &&
                   find(handle, "curl_easy_init", library.easy_init, missing) &&
                   find(handle, "curl_easy_cleanup", library.easy_cleanup, missing) &&
                   find(handle, "curl_easy_setopt", library.easy_setopt, missing) &&
                   find(handle, "curl_easy_getinfo", library.easy_getinfo, missing) &&
                   find(handle, "curl_easy_strerror", library.easy_strerror, missing) &&
                   find(handle, "curl_slist_append", library.slist_append, missing) &&
                   find(handle, "curl_slist_free_all", library.slist_free_all, missing);
  // The handle is closed on each failure path because no pointer from it is handed out.
  if (!all) {
    problem = prefix + missing + " (a newer libcurl is needed)";
    ::dlclose(handle);
    return false;
  }
  // Initialisation counts as part of loading: a library whose curl_global_init fails is reported
  // just like a missing one. The shared copy goes through this once for the process.
  if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    problem = prefix + "it did not initialise";
    ::dlclose(handle);
    return false;
  }
  out = library;
  return true;
}

const CurlLibrary& curlLibrary() {
  const Loaded& l = loaded();
  if (!l.ok) throw TransportError(TransportError::Kind::failed, l.problem);
  return l.library;
}

const std::string& curlLibraryProblem() { return loaded().problem; }

const CurlLibrary* curlLibraryIfLoadable() {
  const Loaded& l = loaded();
  return l.ok ? &l.library : nullptr;
}

}  // namespace kestrune::http
