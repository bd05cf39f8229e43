#include "site/PhpGateway.h"

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPRequestLoop.h"
#include "http/HTTPResponseInfo.h"
#include "net/Context.h"
#include "net/SocketHandle.h"
#include "site/CgiAnswer.h"
#include "site/FastCgiPool.h"
#include "site/GatewayPage.h"

namespace site {
namespace {

constexpr int kLogLevelEvent = 0;
constexpr int kBadGateway = 502;
constexpr int kServiceUnavailable = 503;
constexpr StringView kDefaultServerSoftware = u"VELANOX";

std::vector<std::string> Utf8Words(const std::vector<String>& words) {
  std::vector<std::string> command;
  for (const String& word : words) command.push_back(core::ToUtf8(word));
  return command;
}

// Each character of an 8-bit text is one byte.
std::string BytesOfEightBitText(const String& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text) bytes += static_cast<char>(c);
  return bytes;
}

RequestBody BodyOf(VxHTTPRequestInfo& request) {
  if (request.PostStream() != nullptr) return RequestBody(request.PostStream());
  // The engine has read an urlencoded form's body into FormParams.
  if (!request.FormParams().empty()) return RequestBody(BytesOfEightBitText(request.FormParams()));
  if (request.HasContentLength()) return RequestBody(std::string());
  return RequestBody();
}

}  // namespace

PhpGateway::PhpGateway(LogWriter log) : FLog(std::move(log)) {}

PhpGateway::~PhpGateway() {
  Stop();
}

void PhpGateway::CheckLocked(const String& setting, std::shared_ptr<FastCgiPool>& replaced) {
  if (FChecked && setting == FSetting && FProgram.way != PhpWay::kNone) return;
  PhpProgram program = CheckPhpProgram(setting);
  if (program != FProgram) replaced = std::move(FPool);
  FChecked = true;
  FSetting = setting;
  FProgram = std::move(program);
}

void PhpGateway::Start(const String& setting, int timeLimitSeconds) {
  std::shared_ptr<FastCgiPool> replaced;
  PhpProgram program;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopped = false;
    FTimeLimit = std::chrono::seconds(std::max(0, timeLimitSeconds));
    FChecked = false;  // the program may have changed on disk since
    CheckLocked(setting, replaced);
    program = FProgram;
  }
  if (replaced) replaced->Stop();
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
  if (!PoolFor(program, problem)) FLog(u"PHP (FastCGI) : " + problem + u".", kLogLevelEvent);
}

void PhpGateway::Stop() {
  std::shared_ptr<FastCgiPool> pool;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    pool = std::move(FPool);
  }
  if (pool) pool->Stop();
}

PhpProgram PhpGateway::ProgramFor(const String& setting) {
  std::shared_ptr<FastCgiPool> replaced;
  PhpProgram program;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    CheckLocked(setting, replaced);
    program = FProgram;
  }
  if (replaced) replaced->Stop();
  return program;
}

std::shared_ptr<FastCgiPool> PhpGateway::PoolFor(const PhpProgram& program, String& problem) {
  const std::lock_guard<std::mutex> lock(FLock);
  if (FStopped) {
    problem = u"le service PHP est arrêté";
    return nullptr;
  }
  // The setting changed meanwhile: this request's program is not the one
  // the pool would run.
  if (program != FProgram) {
    problem = u"le réglage PHP vient de changer";
    return nullptr;
  }
  if (!FPool) {
    auto pool = std::make_shared<FastCgiPool>(PoolOptionsFor(Utf8Words(program.words)));
    if (!pool->Start(problem)) return nullptr;
    FPool = std::move(pool);
  }
  return FPool;
}

bool PhpGateway::Answer(const String& setting, const PhpScript& script, VxContext* context,
                        VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  const PhpProgram program = ProgramFor(setting);
  switch (program.way) {
    case PhpWay::kCommandLine:
      return false;
    case PhpWay::kNone:
      FLog(u"PHP introuvable : " + program.problem + u".", kLogLevelEvent);
      AnswerGatewayError(response, kBadGateway, NoPhpPage(program.problem));
      return true;
    case PhpWay::kFastCgi:
      break;
  }
  String problem;
  const std::shared_ptr<FastCgiPool> pool = PoolFor(program, problem);
  std::chrono::seconds timeLimit;
  bool stopped;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    timeLimit = FTimeLimit;
    stopped = FStopped;
  }
  if (!pool) {
    if (stopped) {
      AnswerGatewayError(response, kServiceUnavailable, PhpStoppedPage());
    } else {
      FLog(u"PHP (FastCGI) : " + problem + u".", kLogLevelEvent);
      AnswerGatewayError(response, kBadGateway, NoPhpPage(problem));
    }
    return true;
  }
  RequestBody body = BodyOf(request);
  const CgiParams params =
      BuildCgiParams(CgiRequestOf(script, context, request, response, body.Length()));
  RunFastCgiRequest(*pool, params, body, timeLimit, request, response, FLog);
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

CgiRequest CgiRequestOf(const PhpScript& script, VxContext* context, VxHTTPRequestInfo& request,
                        VxHTTPResponseInfo& response, int64_t contentLength) {
  CgiRequest cgi;
  cgi.method = request.Command();
  cgi.protocol = request.Version();
  cgi.target = http::SplitRequestLine(request.RawHTTPCommand()).Target;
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
  cgi.headers = HeaderFieldsOf(request.RawHeaders());
  cgi.contentLength = contentLength;
  return cgi;
}

}  // namespace site
