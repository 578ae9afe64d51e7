// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "tags/TagText.h"

namespace {

// Fetches one HTTP address into memory with libcurl. Get is Fetch with the demand for a 2xx
// status. Fetch makes a fresh handle for each address, lets Perform run it while CollectBody
// gathers the body, and goes round again on a redirect. Failures leave as EHttpError, or as
// EHttpCancelled when Progress ended the transfer. The client's settings are read anew for each
// address, and Status holds the status of the latest answer.
struct TCurlGlobal {
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Max must be set before the transfer starts. Data never grows beyond it, so the subtraction in
// CollectBody cannot wrap.
struct TBody {
  std::string Data;
  size_t Max = 0;
  bool TooLarge = false;
};

size_t CollectBody(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* body = static_cast<TBody*>(userdata);
  size_t n = size * nmemb;
  // With a Max of 1000 and 900 bytes held, a piece of 101 is refused whole and one of 100 still
  // fits.
  if (n > body->Max - body->Data.size()) {
    body->TooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  body->Data.append(ptr, n);
  return n;
}

// Lets unique_ptr free the handle on each way out of Fetch, the exceptions included.
struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

namespace {

// Retry-After in either form: seconds, or an HTTP date (then the seconds from now).
long RetryAfterSeconds(CURL* c) {
  struct curl_header* h = nullptr;
  // The -1 asks for the headers of the last request on this handle.
  if (curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return -1;
  const std::string value = TrimText(CutText(h->value, 64));
  int seconds = 0;
  if (TextToInt(value, seconds)) return seconds < 0 ? -1 : seconds;
  const time_t at = curl_getdate(value.c_str(), nullptr);
  if (at < 0) return -1;
  // A date 90 seconds ahead gives 90; one already past gives 0, which means no wait, as against -1
  // for no usable header.
  const time_t now = std::time(nullptr);
  return at > now ? long(at - now) : 0;
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find("://");
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

// The transfer, a slice at a time, so that Progress is asked every few
// hundredths of a second however slowly the server answers.
int THttpClient::Perform(void* easy) {
  CURL* c = static_cast<CURL*>(easy);
  // With nobody to ask, the plain blocking call does.
  if (!Progress) return curl_easy_perform(c);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, c);
  CURLcode rc = CURLE_OK;
  for (int running = 1;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      // The multi calls report only their own errors; the result of the transfer itself comes in
      // this message.
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      break;
    }
    if (!Progress()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early when the socket has something to do, so the 40 ms delay no data.
    curl_multi_poll(multi, nullptr, 0, 40, nullptr);
  }
  // Only the multi handle is freed here. The easy handle stays with Fetch, which still reads the
  // status and headers from it.
  curl_multi_remove_handle(multi, c);
  curl_multi_cleanup(multi);
  return rc;
}

std::string THttpClient::Get(const std::string& url) {
  THttpAnswer answer = Fetch(url);
  if (answer.Status < 200 || answer.Status > 299)
    throw EHttpError("The " + Service + " answered with HTTP status " + std::to_string(answer.Status) + ".");
  // Moved explicitly, since a member of a local is not moved by a plain return.
  return std::move(answer.Body);
}

THttpAnswer THttpClient::Fetch(const std::string& url) {
  // Made on the first call and only once, even with several threads, before a handle exists.
  static TCurlGlobal global;
  // Redirects are followed by hand, a few of them, within the scheme or from
  // http to https only; the settings' port holds for the first address alone.
  constexpr int kMaxRedirects = 5;
  std::string at = url;
  // Stays 0 when the first address gives no answer. If a later one fails, the status of the
  // redirect before it remains.
  Status = 0;
  for (int hop = 0;; ++hop) {
    // A new handle for each address, so the port set for the first does not carry over.
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) throw EHttpError("The HTTP client could not be started.");
    CURL* c = curl.get();
    TBody body;
    body.Max = MaxAnswerBytes;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, at.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (hop == 0) curl_easy_setopt(c, CURLOPT_PORT, long(Port));
    // Keeps curl from using signals for its time-outs, which matters in a program with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TimeoutMs);
    // Ends the transfer early when the server announces too large a size; CollectBody catches the
    // answers that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxAnswerBytes));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");  // the cap counts decoded bytes
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent.c_str());
    // Only the proxy of the settings; an empty one means a direct connection.
    curl_easy_setopt(c, CURLOPT_PROXY, ProxyServer.c_str());
    if (!ProxyServer.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYPORT, long(ProxyPort));
      if (!ProxyUsername.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, ProxyUsername.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
      }
    }
    CURLcode rc = CURLcode(Perform(c));
    // Tested first: when CollectBody refuses data, curl reports only a write error, which would
    // hide the reason.
    if (body.TooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      throw EHttpError("The " + Service + "'s answer is larger than " + std::to_string(MaxAnswerBytes) +
                       " bytes.");
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw EHttpCancelled("The exchange with the " + Service + " was cancelled.");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw EHttpError("The " + Service + " did not answer in time (" + std::to_string(TimeoutMs / 1000) +
                       " s): " + (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
    if (rc != CURLE_OK)
      throw EHttpError(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    Status = status;
    char* location = nullptr;
    // curl has already made a relative Location absolute. The string belongs to the handle, so it
    // is copied into next before the handle goes.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // A 3xx status without a target, such as 304, is returned as an ordinary answer.
    if (status >= 300 && status <= 399 && location && *location) {
      const std::string next = location, from = SchemeOf(at), to = SchemeOf(next);
      // hop counts the redirects already followed: five are, and the sixth ends here.
      if (hop >= kMaxRedirects)
        throw EHttpError("The " + Service + " redirected the request more than " + std::to_string(kMaxRedirects) +
                         " times.");
      if (to != from && !(from == "http" && to == "https"))
        throw EHttpError("The " + Service + " redirected the request to " + CutText(next, 200) +
                         ", which is not followed.");
      at = next;
      continue;
    }
    THttpAnswer answer;
    answer.Status = status;
    answer.Body = std::move(body.Data);
    // Read while the handle still lives, as it owns the headers.
    answer.RetryAfterSeconds = RetryAfterSeconds(c);
    return answer;
  }
}

// A variable set to empty text counts as unset. All slashes at the end go, so a path beginning
// with "/" can be appended.
std::string ServerBase(const char* variable, const char* fallback) {
  const char* env = std::getenv(variable);
  std::string base = env && *env ? env : fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
