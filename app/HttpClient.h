// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP client of the lookup and database services: one GET at a time into
// memory, bounded in time and size. Each service names itself in the errors.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// A failed exchange: transport, HTTP status, an answer too large, a redirect
// not followed.
class EHttpError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An exchange that Progress ended.
class EHttpCancelled : public EHttpError {
public:
  using EHttpError::EHttpError;
};

// What a server answered: the HTTP status of the last answer (after redirects),
// its body, and the seconds its Retry-After asks to wait (-1 when none).
struct THttpAnswer {
  long Status = 0;
  std::string Body;
  long RetryAfterSeconds = -1;
};

// One HTTP GET at a time into memory, with time-outs and a cap on the answer.
// Redirects are followed, at most five, within the scheme or from http to
// https; an answer in gzip is accepted.
class THttpClient {
public:
  std::string Service = "server";  // names the server in error texts: "CDDB server"
  std::string UserAgent = "WVM2003";
  int Port = 80;  // of the first address; 0 takes the one the URL names or implies
  std::string ProxyServer;
  int ProxyPort = 80;
  std::string ProxyUsername, ProxyPassword;
  long ConnectTimeoutMs = 10000;
  long TimeoutMs = 30000;            // the whole exchange
  size_t MaxAnswerBytes = 1 << 20;   // an entry is a few kilobytes
  // Asked several times a second while an exchange runs, also while it waits
  // for the server: false ends it at once with EHttpCancelled.
  std::function<bool()> Progress;
  // The HTTP status of the last answer; 0 when none came.
  long Status = 0;

  // The body of a 2xx answer; throws EHttpError on anything else.
  std::string Get(const std::string& url);
  // The answer whatever its status; throws EHttpError when there is none
  // (transport, time-out, too large, a redirect not followed).
  THttpAnswer Fetch(const std::string& url);
  // Each Get opens and closes its own connection; nothing stays open.
  void Disconnect() {}

private:
  int Perform(void* curl);
};

// The base URL of a server: the environment variable's value where it is set (a
// test server or a private mirror), else the default; without "/" at its end.
std::string ServerBase(const char* variable, const char* fallback);
