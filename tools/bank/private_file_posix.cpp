#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/bank/private_file.h"

namespace bank {
namespace {

int Reason(std::string& error, const std::string& what, int number) {
  error = what + ": " + std::strerror(number);
  return number;
}

// Writes, flushes to the disk and closes fd; the system's error number or 0.
int Finish(int fd, std::string_view content) {
  int number = 0;
  for (std::size_t done = 0; number == 0 && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) number = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (number == 0 && ::fsync(fd) != 0 && errno != EINVAL) number = errno;
  if (::close(fd) != 0 && number == 0) number = errno;
  return number;
}

}  // namespace

int WritePrivateFile(const std::string& path, std::string_view content, bool replace, std::string& error) {
  if (!replace) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Reason(error, "cannot create " + path, errno);
    // The umask may take bits away, never add them; the mode is set anyway.
    ::fchmod(fd, 0600);
    if (const int number = Finish(fd, content); number != 0) {
      ::unlink(path.c_str());
      return Reason(error, "cannot write " + path, number);
    }
    return 0;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Reason(error, "cannot replace " + path, EISDIR);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // O_EXCL, mode 0600
  if (fd < 0) return Reason(error, "cannot create a file beside " + path, errno);
  ::fchmod(fd, 0600);
  int number = Finish(fd, content);
  // rename replaces a symbolic link itself, never what it points to.
  if (number == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) number = errno;
  if (number != 0) {
    ::unlink(temporary.c_str());
    return Reason(error, "cannot write " + path, number);
  }
  return 0;
}

bool StdoutKeepsSecrets(std::string& why) {
  const int fd = ::fileno(stdout);
  if (::isatty(fd) != 0) {
    why = "standard output is a terminal";
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = "standard output is a file that others may read";
    return false;
  }
  return true;
}

}  // namespace bank
