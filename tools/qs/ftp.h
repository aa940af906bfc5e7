/// \file
/// qs upload and qs ls: files to a directory of an FTP server, and the names in one.
#ifndef QS_FTP_H
#define QS_FTP_H

#include <QSbase/net/ftp.h>

#include <string>
#include <vector>

namespace qs {

struct FtpOptions {
  std::vector<std::string> files;
  std::string url;
  std::string user;  ///< takes the place of the URL's, as does the password
  std::string password;
  bool quiet = false;
};

/// Takes "ftp://user:password@host:port/directory/" apart; all but the host may be missing, and escapes are read. The
/// directory is below the one that the log-in leads to; it begins with "%2F" to be below the root.
/// \returns what is wrong with the URL, empty when nothing is.
std::string ReadFtpUrl(const std::string& url, QsFTPServer& server);

/// What is wrong with the command line, empty when nothing is.
std::string FtpUsageProblem(const FtpOptions& options);

/// Uploads the files, each under its own name, with a line for each on standard output. Stops at Ctrl-C when the file
/// that is on its way has arrived. Gives the exit code.
int RunUpload(const FtpOptions& options);

/// Prints the names, one a line, and gives the exit code.
int RunLs(const FtpOptions& options);

}  // namespace qs

#endif
