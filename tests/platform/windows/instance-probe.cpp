// A later start for the single-instance test: claims the instance named by its first argument
// and reports how that went by its exit code: 0 handed over, 10 became the first, 11 failed.
#include "platform/windows/instance-claim.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 11;
  auto mine = quorvan::platform::current_process_hand_over();
  auto claim = quorvan::platform::claim_instance(argv[1], mine, [](quorvan::platform::InstanceHandOver) {});
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 11;
  }
  return std::holds_alternative<quorvan::platform::InstanceHandedOver>(*claim) ? 0 : 10;
}
