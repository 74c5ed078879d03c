// The fake companion (tests/support/fake_companion.py) with the Match Here
// answers on a free loopback port, and the calls it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QlnTestSupport.h"
#include "qln/Value.h"

namespace workflow_test {

class FakeMatchCompanion {
 public:
  FakeMatchCompanion() : fake_({"--answers", "match"}) {}

  int port() const { return fake_.port(); }

  // Where the journal ends now: requests received later are read with
  // CallsSince(mark).
  std::uintmax_t Mark() const { return fake_.requests().size(); }

  // The "call_plugin" requests received after `mark`, decoded, in arrival
  // order.
  std::vector<QLN::Value> CallsSince(std::uintmax_t mark) const {
    const std::vector<QLN::Value> requests = fake_.requests();
    std::vector<QLN::Value> calls;
    for (std::size_t i = static_cast<std::size_t>(mark); i < requests.size(); ++i) {
      if (requests[i].get_string("method", "") == "call_plugin") calls.push_back(requests[i]);
    }
    return calls;
  }

 private:
  qln_test::FakeCompanion fake_;
};

}  // namespace workflow_test
