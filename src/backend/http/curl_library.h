#pragma once

// libcurl, loaded the first time a transfer or a URL check needs it rather than when the program
// starts: libcurl and the libraries it pulls in (TLS, Kerberos, LDAP, SSH, ...) add a third to
// the window's start time, and nothing needs the network before the window is up.

#include <curl/curl.h>

#include <string>

namespace kestrune::http {

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The name libcurl is loaded by.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Loads the named library, finds every function and initialises it; on failure, returns false
// and says why in `problem` (the library is missing, or too old to have a function).
bool loadCurlLibrary(const char* name, CurlLibrary& out, std::string& problem);

// libcurl, loaded once for the process; throws TransportError (failed, with the reason) when it
// cannot be loaded. Safe from any thread.
const CurlLibrary& curlLibrary();

// Like curlLibrary, but null instead of throwing.
const CurlLibrary* curlLibraryIfLoadable();

// Why libcurl cannot be loaded; empty when it can.
const std::string& curlLibraryProblem();

}  // namespace kestrune::http
