#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>

#include "tools/bank/private_file.h"

namespace bank {
namespace {

int Reason(std::string& error, const std::string& what, int number) {
  error = what + ": " + std::strerror(number);
  return number;
}

// A new file only (CREATE_NEW underneath, which also refuses a link).
int CreateNew(const std::string& path, std::string_view content) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  int number = 0;
  for (std::size_t done = 0; number == 0 && done < content.size();) {
    const int n = ::_write(fd, content.data() + done, static_cast<unsigned>(content.size() - done));
    if (n < 0) number = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (number == 0 && ::_commit(fd) != 0) number = errno;
  if (::_close(fd) != 0 && number == 0) number = errno;
  if (number != 0) ::_unlink(path.c_str());
  return number;
}

}  // namespace

int WritePrivateFile(const std::string& path, std::string_view content, bool replace, std::string& error) {
  // Access on Windows is the directory's list, which a new file inherits;
  // the mode bits only keep it writable.
  if (!replace) {
    if (const int number = CreateNew(path, content); number != 0) return Reason(error, "cannot create " + path, number);
    return 0;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Reason(error, "cannot replace " + path, EISDIR);
  const std::string temporary = path + ".new";
  if (const int number = CreateNew(temporary, content); number != 0)
    return Reason(error, "cannot create " + temporary, number);
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    ::_unlink(temporary.c_str());
    error = "cannot write " + path + ": " + ec.message();
    return ec.value() != 0 ? ec.value() : EIO;
  }
  return 0;
}

bool StdoutKeepsSecrets(std::string& why) {
  if (::_isatty(::_fileno(stdout)) != 0) {
    why = "standard output is a terminal";
    return false;
  }
  return true;
}

}  // namespace bank
