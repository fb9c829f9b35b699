/*
 * Writes a byte string to a file in one call and turns each failure into an exception, so a normal
 * return means that the write and the flush succeeded.
 */
#include "platform/FileStream.h"

#include "platform/File.h"

namespace platform {

void SaveToFile(const std::string& path, std::string_view bytes) {
  FileError error = FileError::None;
  std::unique_ptr<File> f = File::Open(path, FileAccess::Write, FileShare::DenyWrite, FileDisposition::CreateAlways,
                                       &error);
  if (!f) throw EFCreateError("Cannot create file \"" + path + "\". " + FileErrorText(error));
  if (f->Write(bytes.data(), bytes.size()) != std::int64_t(bytes.size()) || !f->Flush())
    throw EWriteError("Stream write error");
}

}  // namespace platform
