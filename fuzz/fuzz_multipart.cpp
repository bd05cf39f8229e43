// Fuzzes the multipart/form-data reader and the cleaning of sent file
// names: a body read whole and the same body fed in small pieces must tell
// the same parts, and a cleaned name never names anything but one plain
// entry of the folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "site/MultipartParser.h"
#include "site/UploadName.h"

namespace {

// What the reader told, as one text.
class Recorder : public site::MultipartSink {
 public:
  void PartStart(const site::PartHeaders& headers) override {
    text += "[" + headers.name + "|" + headers.fileName.value_or("-") + "]";
    if (headers.fileName) CheckCleaned(site::CleanUploadName(*headers.fileName));
  }
  void PartData(const uint8_t* data, size_t size) override {
    FUZZ_CHECK(size > 0);
    text.append(reinterpret_cast<const char*>(data), size);
  }
  void PartEnd() override { text += "+"; }

  static void CheckCleaned(const std::string& name) {
    FUZZ_CHECK(name.size() <= site::kMaxUploadNameBytes);
    FUZZ_CHECK(name.empty() || name.front() != '.');
    for (const char c : name) {
      FUZZ_CHECK(c != '/' && c != '\\');
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    const std::string numbered = site::NumberedUploadName(name, 999);
    FUZZ_CHECK(numbered.size() <= site::kMaxUploadNameBytes);
  }

  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  const size_t piece = reader.TakeByte() % 16 + 1;
  const VxBytes body = reader.TakeRest();
  const std::string boundary = "XyZ";

  site::MultipartParser whole(boundary);
  Recorder wholeRecorder;
  const bool wholeFed = whole.Feed(body.data(), body.size(), wholeRecorder);
  const bool wholeDone = whole.Finish();

  site::MultipartParser pieces(boundary);
  Recorder piecesRecorder;
  bool piecesFed = true;
  for (size_t at = 0; at < body.size() && piecesFed; at += piece) {
    piecesFed = pieces.Feed(body.data() + at, std::min(piece, body.size() - at), piecesRecorder);
  }
  const bool piecesDone = pieces.Finish();

  FUZZ_CHECK(wholeFed == piecesFed);
  FUZZ_CHECK(wholeDone == piecesDone);
  FUZZ_CHECK(whole.Error() == pieces.Error());
  FUZZ_CHECK(wholeRecorder.text == piecesRecorder.text);

  Recorder::CheckCleaned(site::CleanUploadName(fuzz::CharsOf(body.data(), body.size())));
  return 0;
}
