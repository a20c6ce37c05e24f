/*
 * Posts account forms to scripts under one base URL and turns the reply into a success, fail or
 * error callback. The public calls go through one sender, which stores the callbacks and the kind
 * of call; the completion step then sorts out errors, and the body text decides between success
 * and fail. Since only one set of callbacks is held, calls should follow one another rather than
 * overlap.
 */
#include "app/manager/ServerManager.hpp"

#include <nlohmann/json.hpp>

#include "runtime/core/Log.hpp"

ServerManager::ServerManager(std::string accountServerUrl) : _accountServerUrl(std::move(accountServerUrl)) {}

void ServerManager::loginUser(const std::string& userName, const std::string& password, Callback onSuccess,
                              Callback onFail, Callback onError) {
  rt::log("[Server] Login:", userName);
  send(true, "controlpanel.php", {{"systemCall", "checkLogin"}, {"username", userName}, {"password", password}},
       std::move(onSuccess), std::move(onFail), std::move(onError));
}

void ServerManager::checkUser(const std::string& userName, Callback onSuccess, Callback onFail, Callback onError) {
  rt::log("[Server] Check user:", userName);
  // Passing true has the reply judged by the same fail text as a login.
  send(true, "checkuser.php", {{"systemCall", "checkUser"}, {"username", userName}}, std::move(onSuccess), std::move(onFail),
       std::move(onError));
}

void ServerManager::createUser(const std::string& userName, const std::string& password, Callback onSuccess,
                               Callback onFail, Callback onError) {
  rt::log("[Server] Create user:", userName);
  send(false, "adduser.php", {{"systemCall", "createUser"}, {"username", userName}, {"password", password}},
       std::move(onSuccess), std::move(onFail), std::move(onError));
}

// Keeps the callbacks of this call, replacing those of any earlier one, and sends it.
void ServerManager::send(bool isLogin, const std::string& script, const rt::http::Fields& fields, Callback onSuccess,
                         Callback onFail, Callback onError) {
  // Stored before the request is made, so they are in place however soon the reply comes.
  _onSuccessCallback = std::move(onSuccess);
  _onFailCallback = std::move(onFail);
  _onErrorCallback = std::move(onError);
  _isLogin = isLogin;
  // The reply may come after this object is gone. The weak token has then expired, and the handler
  // returns without touching the object.
  std::weak_ptr<bool> alive = _alive;
  // The URL and script name are joined as they stand, so the base URL must bring its own closing
  // slash.
  _phpFileRequest = rt::http::postForm(_accountServerUrl + script, fields, _options,
                                       [this, alive](const rt::http::Result& r) {
                                         if (!alive.expired()) onComplete(r);
                                       });
}

void ServerManager::onComplete(const rt::http::Result& result) {
  // Copies: a callback may start the next request, which replaces the stored ones.
  auto call = [](Callback cb) {
    // An outcome that was given no callback passes silently.
    if (cb) cb();
  };
  switch (result.outcome) {
    case rt::http::Outcome::TransportError:
      rt::log("[ServerManager] onIOError:", result.error);
      call(_onErrorCallback);
      return;
    case rt::http::Outcome::SecurityError:
      rt::log("[ServerManager] onSecurityError:", result.error);
      call(_onErrorCallback);
      return;
    case rt::http::Outcome::Complete:
      break;
  }
  rt::log("[ServerManager] onHTTPResponseStatus:", result.status);
  // A failing server must never sign anyone in: an error status is an error, whatever its body.
  if (result.status >= 400) {
    rt::log("[ServerManager] onIOError: HTTP status", result.status);
    call(_onErrorCallback);
    return;
  }
  // Only completed replies with a status below 400 get this far.
  onResultGet(result.body);
}

void ServerManager::onResultGet(const std::string& body) {
  const char* failText = _isLogin ? LOGIN_FAIL_TEXT : CREATE_FAIL_TEXT;
  bool success = body.find(failText) == std::string::npos;
  // Dumping the body as a JSON string escapes its line breaks, keeping the log entry on one line;
  // the replace handler substitutes invalid UTF-8, where the default would throw.
  rt::log("[ServerManager] onResultGet:", nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          success ? "true" : "false");
  // Copied because the callback may start a new request, which overwrites the stored one while it
  // runs.
  Callback cb = success ? _onSuccessCallback : _onFailCallback;
  if (cb) cb();
}
