/*
 * Runs form posts and HEAD requests on a background thread and delivers each result on the loop
 * that started it. Starting a request queues a job and wakes the worker, which drives it with curl
 * and posts the outcome back. The Request handle, the worker and the posted reply share ownership
 * of the job, so it lasts as long as one of them needs it. One mutex guards the queue, the stop
 * flag and the decision to post a reply; cancelling takes the same mutex.
 */
#include "runtime/net/Http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/core/Loop.hpp"

namespace rt::http {
namespace detail {

struct Job {
  // Loop thread only.
  Loop* loop = nullptr;
  Callback onDone;
  // Set just before the callback runs, so pending() is already false inside it.
  bool finished = false;
  // Set on the loop thread, read by the worker under its mutex.
  std::atomic<bool> cancelled{false};

  // What to send; fixed before the worker sees the job.
  std::string url;
  bool headOnly = false;
  // Must stay unchanged during the transfer, because curl keeps a pointer to it and makes no copy.
  std::string postBody;
  Options options;

  // Worker thread only.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  // Starts empty, which finish() takes to mean that curl gave no details.
  char errorText[CURL_ERROR_SIZE] = {};
};

}  // namespace detail

namespace {

using detail::Job;

// May run several times per reply. Returning a smaller count than was offered would make curl
// abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Judges the transfer, not the HTTP status: a 404 reply still arrives as CURLE_OK and counts as
// Complete. Timeouts and failed connections fall to the default.
Outcome classify(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Outcome::Complete;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Outcome::SecurityError;
    default:
      return Outcome::TransportError;
  }
}

// One thread drives every transfer through a curl multi handle, so requests never cost a thread each.
class Worker {
 public:
  static Worker& instance() {
    static Worker worker;
    return worker;
  }

  void submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(_mutex);
      _incoming.push_back(std::move(job));
    }
    // curl_multi_wakeup may be called from another thread, unlike the rest of the multi interface.
    curl_multi_wakeup(_multi);
  }

  void cancel(Job& job) {
    {
      // Under the mutex: once this returns, the worker can no longer decide to post this job's reply.
      std::lock_guard lock(_mutex);
      job.cancelled = true;
    }
    curl_multi_wakeup(_multi);
  }

 private:
  Worker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    _multi = curl_multi_init();
    _thread = std::thread([this] { run(); });
  }

  // The thread must be joined before _active is touched, since that map has no lock. The easy
  // handles then go before the multi handle they are attached to.
  ~Worker() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    curl_multi_wakeup(_multi);
    _thread.join();
    for (auto& [easy, job] : _active) release(*job);
    _active.clear();
    curl_multi_cleanup(_multi);
    curl_global_cleanup();
  }

  void run() {
    for (;;) {
      std::deque<std::shared_ptr<Job>> fresh;
      {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
        // Taking the whole queue at once keeps the lock short; the curl set-up happens outside it.
        fresh.swap(_incoming);
      }
      for (auto& job : fresh) {
        if (!job->cancelled) begin(std::move(job));
      }
      // Cancelled transfers are torn down here and not in cancel(), because the curl handles
      // belong to this thread.
      for (auto it = _active.begin(); it != _active.end();) {
        if (it->second->cancelled) {
          release(*it->second);
          it = _active.erase(it);
        } else {
          ++it;
        }
      }
      int running = 0;
      curl_multi_perform(_multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(_multi, &left)) {
        // Both values are copied out as arguments first; finish() removes the handle, after which
        // msg is no longer valid.
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      // Sleeps until there is socket activity, a curl timeout, a wakeup or one second has passed.
      // A wakeup sent just before this call is not lost: it makes the poll return at once.
      curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
    }
  }

  void begin(std::shared_ptr<Job> job) {
    CURL* e = curl_easy_init();
    job->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, job->url.c_str());
    // Keeps curl from using signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Another scheme, such as "file:", fails with CURLE_UNSUPPORTED_PROTOCOL and is reported as
    // SecurityError.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!job->options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, job->options.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job->options.connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(job->options.timeoutMs));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &job->body);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillaby");
    if (job->headOnly) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      job->headers = curl_slist_append(job->headers, "Content-Type: application/x-www-form-urlencoded");
      // A small form is not worth a 100-continue round trip.
      job->headers = curl_slist_append(job->headers, "Expect:");
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
      // With an explicit size curl does not search for a terminating zero, and an empty form sends
      // an empty body.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(job->postBody.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->postBody.data());
    }
    curl_multi_add_handle(_multi, e);
    _active.emplace(e, std::move(job));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = _active.find(easy);
    if (it == _active.end()) return;
    // Keeps the job alive once its map entry is erased.
    std::shared_ptr<Job> job = std::move(it->second);
    _active.erase(it);

    Result result;
    result.outcome = classify(code);
    if (result.complete()) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      result.status = static_cast<int>(status);
      result.body = std::move(job->body);
    } else {
      result.error = job->errorText[0] ? job->errorText : curl_easy_strerror(code);
    }
    // Comes after the status was read, as it destroys the easy handle.
    release(*job);

    // Held across both the check and the post, so cancel() either comes first and stops the reply
    // or waits until it is posted.
    std::lock_guard lock(_mutex);
    if (job->cancelled || _stopping) return;
    job->loop->post([job, result = std::move(result)] {
      // Catches a cancel made while the reply was waiting in the loop's queue.
      if (job->cancelled || job->finished) return;
      job->finished = true;
      // Moved out so that a callback which cancels its own request, clearing onDone, does not
      // destroy the function being run.
      Callback done = std::move(job->onDone);
      done(result);
    });
  }

  // Order matters: the handle leaves the multi handle before its cleanup, and the header list is
  // freed last because curl only refers to it. A second call does nothing.
  void release(Job& job) {
    if (job.easy) {
      curl_multi_remove_handle(_multi, job.easy);
      curl_easy_cleanup(job.easy);
      job.easy = nullptr;
    }
    curl_slist_free_all(job.headers);
    job.headers = nullptr;
  }

  std::mutex _mutex;
  std::deque<std::shared_ptr<Job>> _incoming;
  bool _stopping = false;
  CURLM* _multi = nullptr;
  std::map<CURL*, std::shared_ptr<Job>> _active;  // worker thread only
  std::thread _thread;
};

Request start(std::shared_ptr<Job> job, Callback onDone) {
  // The loop and callback must be in place before submit, since the worker may finish the job at
  // any time afterwards.
  job->loop = &Loop::current();
  job->onDone = std::move(onDone);
  Worker::instance().submit(job);
  return Request(std::move(job));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte: a space becomes %20, not "+", and the UTF-8 bytes C3 A9 become %C3%A9.
void appendEncoded(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

}  // namespace

Request& Request::operator=(Request&& o) noexcept {
  if (this != &o) {
    // The request being replaced is cancelled, so its callback will not run.
    cancel();
    _job = std::move(o._job);
  }
  return *this;
}

void Request::cancel() {
  if (!_job) return;
  if (!_job->finished && !_job->cancelled) Worker::instance().cancel(*_job);
  // Frees whatever the callback captured now, even if the worker holds the job a little longer.
  _job->onDone = nullptr;
  _job.reset();
}

bool Request::pending() const { return _job && !_job->finished && !_job->cancelled; }

// Fields a = "1 2" and b = "x&y" give "a=1%202&b=x%26y". Even an empty first name leaves "=" in
// the output, so the separator test still works.
std::string encodeForm(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    appendEncoded(out, name);
    out.push_back('=');
    appendEncoded(out, value);
  }
  return out;
}

Request postForm(const std::string& url, const Fields& fields, const Options& options, Callback onDone) {
  auto job = std::make_shared<Job>();
  job->url = url;
  job->postBody = encodeForm(fields);
  job->options = options;
  return start(std::move(job), std::move(onDone));
}

Request head(const std::string& url, const Options& options, Callback onDone) {
  auto job = std::make_shared<Job>();
  job->url = url;
  job->headOnly = true;
  job->options = options;
  return start(std::move(job), std::move(onDone));
}

}  // namespace rt::http
