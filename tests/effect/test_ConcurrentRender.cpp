// Threaded rendering: several frames render at once, each waking the
// companion through the shared client, while another thread keeps
// replacing that client. No frame may lose the client it is using. Built
// with -DTINTORA_TSAN=ON this runs under the thread sanitizer (CTest label
// "tsan"); any race or use after free fails it.
#include <atomic>
#include <thread>

#include "LifecycleTestSupport.h"
#include "host/FrameRender.h"
#include "QlnTestSupport.h"

namespace {

using lifecycle_test::EffectInProject;
using testing_support::ScopedEnv;

class ConcurrentRender : public EffectInProject {
 protected:
  ConcurrentRender() : port_("TINTORA_COMPANION_PORT", std::to_string(companion_.port())) {}

  qln_test::FakeCompanion companion_;
  ScopedEnv port_;
};

TEST_F(ConcurrentRender, FramesKeepTheirClientWhileItIsReplaced) {
  constexpr int kThreads = 4;
  constexpr int kFramesPerThread = 6;
  std::string error;
  // Layer worlds are set up once; frames only read them.
  ASSERT_TRUE(project_->PrepareLayerWorlds(Effect(), 8, error)) << error;
  const host::OwnedWorld& input = *project_->LayerWorld(layer_, 8);
  SharedCompanionClient& shared = *Global().client;

  std::atomic<int> rendering{kThreads};
  std::atomic<int> replacements{0};
  std::thread replacer([&] {
    while (rendering.load() > 0) {
      shared.Replace(MakeCompanionClient());
      ++replacements;
      std::this_thread::yield();
    }
  });
  std::vector<std::vector<host::FrameResult>> frames(kThreads);
  std::vector<std::thread> renderers;
  for (int t = 0; t < kThreads; ++t) {
    renderers.emplace_back([&, t] {
      for (int f = 0; f < kFramesPerThread; ++f) {
        frames[t].push_back(host::RenderEffectFrame(host_, Instance(), input, host::FrameRequest{f * 100, t % 2 == 0, 0}));
      }
      --rendering;
    });
  }
  for (std::thread& renderer : renderers) renderer.join();
  replacer.join();

  const std::vector<unsigned char> first(static_cast<const unsigned char*>(frames[0][0].output.World().data),
                                         static_cast<const unsigned char*>(frames[0][0].output.World().data) +
                                             frames[0][0].output.World().rowbytes * frames[0][0].output.World().height);
  for (const auto& thread_frames : frames) {
    for (const host::FrameResult& frame : thread_frames) {
      EXPECT_EQ(frame.result, PF_Err_NONE);
      for (const std::string& misuse : frame.misuses) ADD_FAILURE() << misuse;
      // Every frame shows the same select card over the same picture.
      const auto* pixels = static_cast<const unsigned char*>(frame.output.World().data);
      EXPECT_TRUE(std::equal(first.begin(), first.end(), pixels));
    }
  }
  EXPECT_GT(replacements.load(), 0);
  int bumps = 0;
  for (const QLN::Value& request : companion_.requests()) {
    bumps += request.get_string("function_name", "") == "bump" ? 1 : 0;
  }
  EXPECT_EQ(bumps, kThreads * kFramesPerThread);
}

}  // namespace
