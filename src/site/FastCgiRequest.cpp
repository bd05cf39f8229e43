#include "site/FastCgiRequest.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "site/CgiAnswer.h"
#include "site/ErrorPage.h"
#include "site/FastCgiPool.h"
#include "site/FastCgiProtocol.h"
#include "site/LogText.h"
#include "site/StopSignal.h"

namespace site {
namespace {

namespace fcgi = site::fastcgi;

constexpr uint16_t kRequestId = 1;               // one request at a time on a connection
constexpr size_t kReceiveSize = 65536;           // bytes per receive from the worker
constexpr size_t kBodyPieceSize = 32768;         // body bytes per STDIN send
constexpr size_t kMaxLoggedErrorOutput = 65536;  // bytes of the script's error output kept
constexpr int kConnectAttempts = 2;              // workers tried before the request fails
constexpr int kLogLevelFailure = 0;
constexpr int kLogLevelScript = 1;  // the script's error output, scripts ended

enum class Ending { kEnded, kTimedOut, kStopped, kWorkerGone, kProtocolError, kHeaderTooLarge };

String ProcessText(pid_t pid) {
  return u"le processus PHP " + core::IntToStr(pid);
}

// The request's records before its body: BEGIN_REQUEST and the variables.
VxBytes RequestHead(const CgiParams& params) {
  VxBytes head;
  fcgi::AppendBeginRequest(head, kRequestId, /*keepConnection=*/true);
  VxBytes pairs;
  for (const auto& [name, value] : params) fcgi::AppendNameValue(pairs, name, value);
  if (!pairs.empty())
    fcgi::AppendRecords(head, fcgi::RecordType::kParams, kRequestId, pairs.data(), pairs.size());
  fcgi::AppendRecords(head, fcgi::RecordType::kParams, kRequestId, nullptr, 0);
  return head;
}

// The exchange on the worker's connection: the request goes out while the
// answer comes in, so a script that writes before it has read its whole
// body never waits on us.
class Exchange {
 public:
  Exchange(int connection, RequestBody& body, CgiAnswer& answer)
      : FConnection(connection), FBody(body), FAnswer(answer) {}

  // `stop` is a descriptor readable while the script must end, or -1.
  Ending Run(const CgiParams& params, std::chrono::steady_clock::time_point deadline, int stop) {
    FOut = RequestHead(params);
    if (FBody.Length() < 0) EndBody();
    // Not cleared: only the bytes each receive wrote are read.
    const std::unique_ptr<uint8_t[]> received =
        std::make_unique_for_overwrite<uint8_t[]>(kReceiveSize);
    // A worker's connection takes the request's head at once as a rule: no
    // wait for room first.
    if (FOut.size() > FOutSent) Send();
    for (;;) {
      if (FOut.size() == FOutSent && !FBodyEnded && !FSendFailed) NextBodyPiece();
      const bool sending = FOut.size() > FOutSent && !FSendFailed;
      pollfd watched[] = {
          {FConnection, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
          {stop, POLLIN, 0},
      };
      const int ready = ::poll(watched, stop >= 0 ? 2 : 1, MillisecondsUntil(deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Ending::kWorkerGone;
      }
      if (ready == 0) return Ending::kTimedOut;
      if (stop >= 0 && watched[1].revents != 0) return Ending::kStopped;
      const short events = watched[0].revents;
      if (sending && (events & (POLLOUT | POLLERR | POLLHUP)) != 0) Send();
      if ((events & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      const ssize_t got = ::recv(FConnection, received.get(), kReceiveSize, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Ending::kWorkerGone;
      }
      if (got == 0) return Ending::kWorkerGone;
      FReader.Feed(received.get(), static_cast<size_t>(got));
      const std::optional<Ending> ending = TakeRecords();
      if (ending) return *ending;
      // The worker wrote all it had for now: what the script printed so far
      // goes to the client (its flush()).
      if (static_cast<size_t>(got) < kReceiveSize) FAnswer.Flush();
    }
  }

  // Whether the whole request went out, so the connection may carry the next.
  bool RequestSent() const { return FBodyEnded && FOutSent == FOut.size() && !FSendFailed; }
  const std::string& ErrorOutput() const { return FErrorOutput; }

 private:
  static int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
  }

  void EndBody() {
    fcgi::AppendRecords(FOut, fcgi::RecordType::kStdin, kRequestId, nullptr, 0);
    FBodyEnded = true;
  }

  void NextBodyPiece() {
    FOut.clear();
    FOutSent = 0;
    uint8_t piece[kBodyPieceSize];
    const size_t got = FBody.Read(piece, sizeof piece);
    if (got > 0) fcgi::AppendRecords(FOut, fcgi::RecordType::kStdin, kRequestId, piece, got);
    if (got == 0 || FBody.AtEnd()) EndBody();
  }

  void Send() {
    const ssize_t sent = ::send(FConnection, FOut.data() + FOutSent, FOut.size() - FOutSent,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      FOutSent += static_cast<size_t>(sent);
    } else if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The worker stopped reading; what it wrote may still be read.
      FSendFailed = true;
    }
  }

  std::optional<Ending> TakeRecords() {
    while (const std::optional<fcgi::RecordView> record = FReader.Next()) {
      if (record->requestId != kRequestId) continue;
      switch (record->type) {
        case fcgi::RecordType::kStdout:
          if (!FAnswer.Output(record->content, record->length)) return Ending::kHeaderTooLarge;
          break;
        case fcgi::RecordType::kStderr:
          if (FErrorOutput.size() < kMaxLoggedErrorOutput) {
            FErrorOutput.append(
                reinterpret_cast<const char*>(record->content),
                std::min(record->length, kMaxLoggedErrorOutput - FErrorOutput.size()));
          }
          break;
        case fcgi::RecordType::kEndRequest:
          return Ending::kEnded;
        default:
          break;
      }
    }
    if (FReader.Failed()) return Ending::kProtocolError;
    return std::nullopt;
  }

  const int FConnection;
  RequestBody& FBody;
  CgiAnswer& FAnswer;
  fcgi::RecordReader FReader;
  VxBytes FOut;  // records waiting to go out
  size_t FOutSent = 0;
  bool FBodyEnded = false;
  bool FSendFailed = false;
  std::string FErrorOutput;
};

// Whether serving stops (null: no stop signal); asked of the signal itself,
// without a system call.
bool IsRaised(const StopSignal* stop) {
  return stop != nullptr && stop->Raised();
}

// Serving stops: 503, and the connection closes, as for the command-line way.
void AnswerStopped(const FastCgiJob& job, VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                   CgiAnswer& answer, const LogWriter& log) {
  log(u"Script interrompu (arrêt du serveur) : " + EscapeForLog(job.scriptFile), kLogLevelScript);
  response.SetCloseConnection(true);
  answer.Fail(http::status::kServiceUnavailable, ScriptStoppedPage(request.Document()));
}

void LogErrorOutput(const std::string& errorOutput, const LogWriter& log) {
  const String text = core::TrimRight(core::FromUtf8(errorOutput));
  if (!text.empty()) log(text, kLogLevelScript);
}

}  // namespace

RequestBody::RequestBody(VxStream* stream) : FStream(stream) {
  if (FStream != nullptr) {
    FLength = FStream->Size();
    FStream->SetPosition(0);
  }
}

RequestBody::RequestBody(std::string bytes)
    : FBytes(std::move(bytes)), FLength(static_cast<int64_t>(FBytes.size())) {}

size_t RequestBody::Read(uint8_t* buffer, size_t capacity) {
  const int64_t left = FLength - FDone;
  if (left <= 0) return 0;
  const size_t count = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(capacity)));
  size_t got = count;
  if (FStream != nullptr) {
    got = static_cast<size_t>(
        std::max<int64_t>(0, FStream->Read(buffer, static_cast<int64_t>(count))));
    // A stream that ends early ends the body there.
    if (got == 0) FDone = FLength;
  } else {
    std::copy_n(FBytes.data() + FDone, count, buffer);
  }
  FDone += static_cast<int64_t>(got);
  return got;
}

void RunFastCgiRequest(FastCgiPool& pool, const FastCgiJob& job, RequestBody& body,
                       VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                       const LogWriter& log) {
  CgiAnswer answer(request, response);
  const int stop = job.limits.stop != nullptr ? job.limits.stop->Descriptor() : -1;
  if (IsRaised(job.limits.stop)) {
    AnswerStopped(job, request, response, answer, log);
    return;
  }
  // The time limit counts from here: waiting for a worker is part of it.
  const std::chrono::milliseconds timeLimit = job.limits.timeLimit;
  const auto deadline = timeLimit.count() > 0 ? std::chrono::steady_clock::now() + timeLimit
                                              : std::chrono::steady_clock::time_point::max();
  const int seconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count());
  std::unique_ptr<FastCgiPool::Lease> lease;
  pid_t pid = -1;
  int connection = -1;
  // A worker that refuses the connection never saw the request: it is
  // replaced, and the request goes to the next one.
  for (int attempt = 0; attempt < kConnectAttempts && connection < 0; ++attempt) {
    lease.reset();  // the refusing worker goes first, so a small pool has room
    lease = pool.Acquire(deadline);
    if (!lease) {
      if (pool.GaveUp()) {
        log(u"PHP (FastCGI) : les processus PHP s'arrêtent dès leur lancement.", kLogLevelFailure);
        answer.Fail(http::status::kBadGateway, WorkerFailedPage());
      } else if (IsRaised(job.limits.stop)) {
        AnswerStopped(job, request, response, answer, log);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        log(u"Script non lancé après " + core::IntToStr(seconds) +
                u" s (délai dépassé, aucun processus PHP libre) : " + EscapeForLog(job.scriptFile),
            kLogLevelScript);
        answer.Fail(http::status::kGatewayTimeout, ScriptTimedOutPage(request.Document(), seconds));
      } else {
        answer.Fail(http::status::kServiceUnavailable, PhpStoppedPage());
      }
      return;
    }
    pid = lease->ProcessId();
    connection = lease->Connection();
    if (connection < 0) {
      log(u"PHP (FastCGI) : " + ProcessText(pid) + u" n'accepte pas de connexion.",
          kLogLevelFailure);
    }
  }
  if (connection < 0) {
    answer.Fail(http::status::kBadGateway, WorkerFailedPage());
    return;
  }
  Exchange exchange(connection, body, answer);
  const Ending ending = exchange.Run(job.params, deadline, stop);
  LogErrorOutput(exchange.ErrorOutput(), log);
  switch (ending) {
    case Ending::kEnded:
      if (answer.Finish()) {
        lease->Succeeded(exchange.RequestSent());
        return;
      }
      // Ended properly without a header: the worker itself is sound.
      lease->Succeeded(false);
      log(u"PHP (FastCGI) : " + ProcessText(pid) + u" a répondu sans en-tête.", kLogLevelFailure);
      answer.Fail(http::status::kBadGateway, WorkerFailedPage());
      return;
    case Ending::kTimedOut: {
      lease->Kill();
      log(u"Script interrompu après " + core::IntToStr(seconds) + u" s (délai dépassé) : " +
              EscapeForLog(job.scriptFile),
          kLogLevelScript);
      answer.Fail(http::status::kGatewayTimeout, ScriptTimedOutPage(request.Document(), seconds));
      return;
    }
    case Ending::kStopped:
      lease->Kill();
      AnswerStopped(job, request, response, answer, log);
      return;
    case Ending::kWorkerGone:
      log(u"PHP (FastCGI) : " + ProcessText(pid) + u" s'est arrêté avant la fin de sa réponse.",
          kLogLevelFailure);
      break;
    case Ending::kProtocolError:
      log(u"PHP (FastCGI) : " + ProcessText(pid) + u" ne parle pas FastCGI.", kLogLevelFailure);
      break;
    case Ending::kHeaderTooLarge:
      log(u"PHP (FastCGI) : l'en-tête écrit par le script dépasse " +
              core::IntToStr(static_cast<int64_t>(kMaxCgiHeaderSize)) + u" octets.",
          kLogLevelFailure);
      break;
  }
  answer.Fail(http::status::kBadGateway, WorkerFailedPage());
}

}  // namespace site
