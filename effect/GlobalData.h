#pragma once

// The global data: one record per loaded library, in a host handle that
// global set-up makes and keeps locked until global set-down. It holds the
// AEGP plug-in id and the companion client shared by every instance and
// every thread.
//
//   LockedHandle<GlobalData> global(handles, in_data->global_data);
//   std::shared_ptr<QLN::Rest> client = global->client->Acquire();
//   ... use *client for as long as needed; the reference keeps it alive ...

#include <memory>
#include <mutex>

#include "AEGP_Suites.h"
#include "CompanionPort.h"
#include "qln/Rest.h"

// The shared companion client. Creating and replacing it happen under a
// lock of its own; every user takes its own reference, so a client that is
// replaced while a frame still talks to it lives on until that frame lets
// go. The client serialises its own exchanges (QLN::Rest::mutex).
class SharedCompanionClient {
 public:
  // The current client when there is one and it is ready; otherwise a new
  // client (MakeCompanionClient) takes its place. Never null.
  std::shared_ptr<QLN::Rest> Acquire();
  // The current client as it is, possibly null; creates nothing.
  std::shared_ptr<QLN::Rest> Current() const;
  // Puts `client` (possibly null) in place of the current one.
  void Replace(std::shared_ptr<QLN::Rest> client);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<QLN::Rest> client_;
};

struct GlobalData {
  AEGP_PluginID plugin_id;        // from AEGP_RegisterWithAEGP; After Effects only
  SharedCompanionClient* client;  // made with the record; holds no client until one is created
};

// A client set up as the effect uses it: plug-in id "Tintora", version
// "1.4.5", the companion's port (7007 unless TINTORA_COMPANION_PORT names
// another), ready.
std::shared_ptr<QLN::Rest> MakeCompanionClient();
