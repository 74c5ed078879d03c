#include "GlobalData.h"

#include <optional>
#include <string>
#include <utility>

#include "ProductIdentity.h"
#include "Log.h"
#include "platform/Environment.h"

namespace {

// The port named by TINTORA_COMPANION_PORT, or the client's own default
// when the variable is unset or not a port number.
int CompanionPort(int default_port) {
  const std::optional<std::string> text = platform::GetEnv(kCompanionPortVariable);
  if (!text || text->empty()) return default_port;
  const std::optional<int> port = CompanionPortNumber(*text);
  if (!port) {
    LogStatement(LogLevel::warn) << kCompanionPortVariable << " is not a port number: " << *text;
    return default_port;
  }
  return *port;
}

}  // namespace

std::shared_ptr<QLN::Rest> MakeCompanionClient() {
  auto client = std::make_shared<QLN::Rest>();
  client->set_plugin_info(kProductName, kProductVersion);
  client->port = CompanionPort(client->port);
  client->ready = true;
  return client;
}

std::shared_ptr<QLN::Rest> SharedCompanionClient::Acquire() {
  std::shared_ptr<QLN::Rest> previous;  // released after the lock, by declaration order
  std::lock_guard<std::mutex> guard(mutex_);
  if (client_ == nullptr || !client_->ready) {
    previous = std::exchange(client_, MakeCompanionClient());
  }
  return client_;
}

std::shared_ptr<QLN::Rest> SharedCompanionClient::Current() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return client_;
}

void SharedCompanionClient::Replace(std::shared_ptr<QLN::Rest> client) {
  std::shared_ptr<QLN::Rest> previous;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    previous = std::exchange(client_, std::move(client));
  }
  // The previous client, when this was its last reference, is destroyed
  // here, outside the lock.
}
