// Files of the containers that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

namespace korvane_test {

std::vector<AmplificationCase> container_amplification_cases() {
  return {};
}

} // namespace korvane_test
