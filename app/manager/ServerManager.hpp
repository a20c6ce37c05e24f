#pragma once
#include <functional>
#include <memory>
#include <string>

#include "runtime/net/Http.hpp"

// The app's one client of the account server: each call is one form POST whose text reply is
// judged by one failure sentence.
class ServerManager {
 public:
  using Callback = std::function<void()>;

  static constexpr const char* LOGIN_FAIL_TEXT = "User doesn't exist.";
  static constexpr const char* CREATE_FAIL_TEXT = "Error adding user.";

  // The account scripts are under the folder `accountServerUrl` (ending in "/").
  explicit ServerManager(std::string accountServerUrl);

  void loginUser(const std::string& userName, const std::string& password, Callback onSuccess, Callback onFail,
                 Callback onError);
  void checkUser(const std::string& userName, Callback onSuccess, Callback onFail, Callback onError);
  void createUser(const std::string& userName, const std::string& password, Callback onSuccess, Callback onFail,
                  Callback onError);

 private:
  void send(bool isLogin, const std::string& script, const rt::http::Fields& fields, Callback onSuccess,
            Callback onFail, Callback onError);
  void onComplete(const rt::http::Result& result);
  void onResultGet(const std::string& body);

  std::string _accountServerUrl;
  rt::http::Options _options;
  rt::http::Request _phpFileRequest;
  bool _isLogin = true;
  Callback _onSuccessCallback, _onFailCallback, _onErrorCallback;
  // What a reply's callback checks: the manager is not shared, so it cannot hand out a weak_ptr to itself.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
