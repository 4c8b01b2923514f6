// The file layer of platform/file_system.h, written once over the Env in use.
#include "platform/file_system.h"

#include "platform/error.h"

namespace velmora::fs {

// Forwards path operations and file writing to the Env in use. The path functions look that Env up
// on each call, whereas BinaryFile and AppendTextStream ask it once, on construction, for a
// WritableFile that takes their later calls.
bool FolderExists(const std::string& path) {
  return CurrentEnv().FolderExists(path);
}

void CreateFolder(const std::string& path) {
  CurrentEnv().CreateFolder(path);
}

bool FileExists(const std::string& path) {
  return CurrentEnv().FileExists(path);
}

bool CreateNewFile(const std::string& path) {
  return CurrentEnv().CreateNewFile(path);
}

bool CreateNewFileWith(const std::string& path, const std::string& content) {
  return CurrentEnv().CreateNewFileWith(path, content);
}

void DeleteFile(const std::string& path) {
  CurrentEnv().DeleteFile(path);
}

std::optional<std::string> FileIdentity(const std::string& path) {
  return CurrentEnv().FileIdentity(path);
}

void SyncFolder(const std::string& path) {
  CurrentEnv().SyncFolder(path);
}

BinaryFile::BinaryFile(const std::string& path, bool owner_only)
    : file_(CurrentEnv().NewBinaryFile(path, owner_only)) {}

// Calls no Close itself: a file still open here is left to the destructor of the WritableFile that
// file_ owns.
BinaryFile::~BinaryFile() = default;

void BinaryFile::Write(const std::uint8_t* data, std::size_t size) {
  file_->Write(data, size);
}

void BinaryFile::Sync() {
  file_->Sync();
}

void BinaryFile::Close() {
  file_->Close();
}

void BinaryFile::Discard() noexcept {
  file_->Discard();
}

AppendTextStream::AppendTextStream(const std::string& path)
    : file_(CurrentEnv().NewAppendFile(path)) {}

AppendTextStream::~AppendTextStream() = default;

void AppendTextStream::WriteAll(const std::string& bytes) {
  // The length comes from the string, so zero bytes inside the text are written too.
  file_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void AppendTextStream::WriteBlankLines(int count) {
  std::string text;
  // A count of 2 gives the four bytes CR LF CR LF; zero or less leaves text empty, and WriteAll
  // still runs.
  for (int i = 0; i < count; ++i) text += "\r\n";
  WriteAll(text);
}

void AppendTextStream::WriteLine(const std::string& text) {
  // Joined first, so that text and break go out in one Write; breaks inside text stay as they are.
  WriteAll(text + "\r\n");
}

void AppendTextStream::Sync() {
  file_->Sync();
}

void AppendTextStream::Close() {
  file_->Close();
}

}  // namespace velmora::fs
