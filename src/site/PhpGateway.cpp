/*
 * Answers requests for PHP scripts through a pool of FastCGI workers. Program finds which way PHP
 * can run, and PoolFor starts the pool on first need, either from Start or from the first Answer
 * that finds none. Answer then turns the request into CGI parameters and a body and runs them on
 * the pool. FLock guards the program found, the pool pointer and the stopped flag; it is not held
 * while a request runs or the pool stops.
 */
#include "site/PhpGateway.h"

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/RequestLoopText.h"
#include "net/Context.h"
#include "net/IOHandlerTLS.h"
#include "net/SocketHandle.h"
#include "site/CgiAnswer.h"
#include "site/ErrorPage.h"
#include "site/FastCgiPool.h"
#include "site/StopSignal.h"

namespace site {
namespace {

constexpr int kLogLevelEvent = 0;
constexpr StringView kDefaultServerSoftware = u"VELANOX";

std::vector<std::string> Utf8Words(const std::vector<String>& words) {
  std::vector<std::string> command;
  command.reserve(words.size());
  for (const String& word : words) command.push_back(core::ToUtf8(word));
  return command;
}

// Each character of an 8-bit text is one byte.
std::string BytesOfEightBitText(const String& text) {
  std::string bytes;
  bytes.reserve(text.size());
  // The cast keeps the low eight bits: U+00E9 becomes the byte 0xE9, but a character above U+00FF
  // would lose its high half, so only 8-bit text may come here.
  for (const char16_t c : text) bytes += static_cast<char>(c);
  return bytes;
}

// The order matters: a stream wins over form text. A request that declared a length but left
// neither gets an empty body, kept apart from the default one of a request that declared no
// length.
RequestBody BodyOf(VxHTTPRequestInfo& request) {
  if (request.PostStream() != nullptr) return RequestBody(request.PostStream());
  // The engine has read an urlencoded form's body into FormParams.
  if (!request.FormParams().empty()) return RequestBody(BytesOfEightBitText(request.FormParams()));
  if (request.HasContentLength()) return RequestBody(std::string());
  return RequestBody();
}

}  // namespace

// `stop` may be null; otherwise it is kept as a plain pointer, also handed to the pool and its
// jobs, and must outlive them.
PhpGateway::PhpGateway(SharedServingSettings settings, LogWriter log, const StopSignal* stop)
    : FSettings(std::move(settings)), FLog(std::move(log)), FStop(stop) {}

PhpGateway::~PhpGateway() {
  Stop();
}

// Only a PHP that was found is remembered. While the result is kNone each call checks again, so an
// interpreter installed during serving is picked up without a restart.
PhpProgram PhpGateway::Program() {
  const std::lock_guard<std::mutex> lock(FLock);
  if (!FChecked || FProgram.way == PhpWay::kNone) {
    FProgram = CheckPhpProgram(FSettings->interpreter);
    FChecked = true;
  }
  return FProgram;
}

void PhpGateway::Start() {
  const PhpProgram program = Program();
  switch (program.way) {
    case PhpWay::kNone:
      FLog(u"PHP introuvable : " + program.problem + u".", kLogLevelEvent);
      return;
    case PhpWay::kCommandLine:
      return;
    case PhpWay::kFastCgi:
      break;
  }
  String problem;
  // A failed start is only logged: FPool stays empty, and the next Answer tries again.
  if (!PoolFor(program, problem)) FLog(u"PHP (FastCGI) : " + problem + u".", kLogLevelEvent);
}

void PhpGateway::Stop() {
  std::shared_ptr<FastCgiPool> pool;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    // Taking the pointer out under the lock and stopping the pool after it lets other callers go
    // on meanwhile. A second call, such as the destructor's after an explicit Stop, finds no pool
    // and does nothing more.
    pool = std::move(FPool);
  }
  if (pool) pool->Stop();
}

// The lock is held through the pool's start, so two first requests cannot start two pools. A
// raised FStop blocks only a new pool; one already running is still handed out until Stop sets
// FStopped.
std::shared_ptr<FastCgiPool> PhpGateway::PoolFor(const PhpProgram& program, String& problem) {
  const std::lock_guard<std::mutex> lock(FLock);
  // No pool starts while serving stops either.
  if (FStopped || (!FPool && FStop != nullptr && FStop->Raised())) {
    problem = u"le service PHP est arrêté";
    return nullptr;
  }
  if (!FPool) {
    FastCgiPoolOptions options = PoolOptionsFor(Utf8Words(program.words));
    options.stop = FStop;
    options.iniScanDir = PhpIniScanDirEntry(FSettings->phpIniFolder);
    auto pool = std::make_shared<FastCgiPool>(std::move(options));
    if (!pool->Start(problem)) return nullptr;
    FPool = std::move(pool);
  }
  return FPool;
}

// False only for the command-line way, with `response` untouched, so the caller still has to
// answer. In the other cases the answer is given here, errors included.
bool PhpGateway::Answer(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
                        VxHTTPResponseInfo& response) {
  const PhpProgram program = Program();
  switch (program.way) {
    case PhpWay::kCommandLine:
      return false;
    case PhpWay::kNone:
      FLog(u"PHP introuvable : " + program.problem + u".", kLogLevelEvent);
      AnswerGatewayError(response, http::status::kBadGateway, NoPhpPage());
      return true;
    case PhpWay::kFastCgi:
      break;
  }
  String problem;
  const std::shared_ptr<FastCgiPool> pool = PoolFor(program, problem);
  if (!pool) {
    // A null pool means either a stop or a failed start, so the stop state is read again: a stop
    // gives 503 without a log entry, a failed start is logged and gives 502.
    bool stopped;
    {
      const std::lock_guard<std::mutex> lock(FLock);
      stopped = FStopped || (FStop != nullptr && FStop->Raised());
    }
    if (stopped) {
      AnswerGatewayError(response, http::status::kServiceUnavailable, PhpStoppedPage());
    } else {
      FLog(u"PHP (FastCGI) : " + problem + u".", kLogLevelEvent);
      AnswerGatewayError(response, http::status::kBadGateway, NoPhpPage());
    }
    return true;
  }
  RequestBody body = BodyOf(request);
  FastCgiJob job;
  job.params = BuildCgiParams(CgiRequestOf(script, context, request, response, body.Length()));
  job.scriptFile = script.file;
  // Zero or a negative setting leaves the job's default time limit in place.
  if (FSettings->scriptTimeLimit > 0) {
    job.limits.timeLimit = std::chrono::seconds(FSettings->scriptTimeLimit);
  }
  job.limits.stop = FStop;
  // The local `pool` shares ownership, so the object outlives this request even if Stop empties
  // FPool meanwhile.
  RunFastCgiRequest(*pool, job, body, request, response, FLog);
  return true;
}

std::vector<pid_t> PhpGateway::WorkerIds() const {
  std::shared_ptr<FastCgiPool> pool;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    pool = FPool;
  }
  return pool ? pool->WorkerIds() : std::vector<pid_t>();
}

// With no context or no binding, the address and port fields keep their defaults, and without a
// context the request counts as not secure. `contentLength` is the length of the body actually
// passed on, as Answer measures it, not the header's text.
CgiRequest CgiRequestOf(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
                        VxHTTPResponseInfo& response, int64_t contentLength) {
  CgiRequest cgi;
  http::RequestLineParts line = http::SplitRequestLine(request.RawHTTPCommand());
  // The method on the request line: no header stands in for it.
  cgi.method = std::move(line.Method);
  cgi.protocol = request.Version();
  cgi.target = std::move(line.Target);
  cgi.query = request.QueryParams();
  cgi.scriptName = script.name;
  cgi.pathInfo = script.pathInfo;
  cgi.scriptFile = script.file;
  cgi.documentRoot = script.siteFolder;
  cgi.serverSoftware = response.ServerSoftware().empty() ? String(kDefaultServerSoftware)
                                                         : response.ServerSoftware();
  if (const VxSocketHandle* binding = context != nullptr ? context->Binding() : nullptr) {
    cgi.serverAddress = binding->IP();
    cgi.serverPort = binding->Port();
    cgi.remoteAddress = binding->PeerIP();
    cgi.remotePort = binding->PeerPort();
  }
  cgi.secure = context != nullptr && net::SpeaksTls(context->Connection());
  cgi.headers = HeaderFieldsOf(request.RawHeaders());
  cgi.withholdAuthorization = script.withholdAuthorization;
  cgi.contentLength = contentLength;
  return cgi;
}

}  // namespace site
