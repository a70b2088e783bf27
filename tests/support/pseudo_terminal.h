// A fresh pseudo-terminal for the tests that play a person at a terminal
// (Linux only).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tidy::testing {

struct PseudoTerminal {
  int master = -1;  // -1 when no pseudo-terminal could be had
  int slave = -1;
  std::string name;  // of the slave side, for the program to open
};

// A pseudo-terminal of `rows` x `columns`. The slave side is held open, so
// that its settings can still be read once the program on it is gone.
inline PseudoTerminal OpenPseudoTerminal(int rows, int columns) {
  PseudoTerminal tty;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return tty;
  tty.master = master;
  tty.name = ::ptsname(master);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master, TIOCSWINSZ, &size);
  tty.slave = ::open(tty.name.c_str(), O_RDWR | O_NOCTTY);
  return tty;
}

}  // namespace tidy::testing
