#include "cli/cli.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  return kessnar::cli::Main(kessnar::platform::Arguments(argc, argv));
}
