#include "app/process.h"
#include "platform/posix_win_api.h"

int main(int argc, char** argv) {
  tidy::win::ThePosixWinApi().SetArguments(argc, argv);
  tidy::StartProcess();
}
