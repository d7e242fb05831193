// Files of MOD family, S3M, XM, IT and the own format, MO3 and the other classic readers that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

namespace korvane_test {

std::vector<AmplificationCase> classic_amplification_cases() {
  return {};
}

} // namespace korvane_test
