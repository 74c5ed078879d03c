// The dispatcher's failure handling, driven through the stand-in host with
// scripted handlers: what the host receives, what the log says, what is
// reported.
#include "EffectMain.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/LogFolder.h"
#include "ReportError.h"
#include "host/Host.h"

namespace {

using testing_support::LogFolder;

// How a scripted handler ends: it succeeds, returns a code, or throws an A_long, a std::exception,
// or a type not derived from std::exception.
enum class Outcome {
  Succeed,
  Return,
  ThrowInteger,
  ThrowStandard,
  ThrowForeign
};

// One handler's scripted behaviour; code is what Return returns and what ThrowInteger throws, and
// the other outcomes ignore it.
struct Step {
  Outcome outcome = Outcome::Succeed;
  PF_Err code = PF_Err_NONE;
};

// What the companion client throws: not a standard exception.
struct ForeignError {
  int code;
  std::string message;
};

// One call to the error reporter: kind, text and command name. The defaulted equality lets a table
// case compare its whole expected list in one step.
struct Report {
  std::string kind, text, command;
  bool operator==(const Report&) const = default;
};

// Shared state between the test and the handlers, which are plain functions and cannot capture.
// steps maps handler names to behaviour, called lists the handlers reached in order, reports holds
// reporter calls, and render_input keeps the input layer Render received.
struct Script {
  std::map<std::string, Step> steps;
  std::vector<std::string> called;
  std::vector<Report> reports;
  PF_LayerDef* render_input = nullptr;
};
// This is global because EffectHandlers holds plain function pointers; SetUp resets it, and each
// table case resets it again.
Script g_script;

PF_Err Act(const char* handler) {
  g_script.called.emplace_back(handler);
  // count is checked before operator[] so a lookup never inserts a default entry into steps; a
  // handler with no entry behaves as Succeed.
  const Step step = g_script.steps.count(handler) != 0 ? g_script.steps[handler] : Step{};
  switch (step.outcome) {
    case Outcome::Succeed: return PF_Err_NONE;
    case Outcome::Return: return step.code;
    case Outcome::ThrowInteger: throw static_cast<A_long>(step.code);
    case Outcome::ThrowStandard: throw std::runtime_error("boom");
    case Outcome::ThrowForeign: throw ForeignError{7, "companion down"};
  }
  // Reached only if outcome holds a value outside the enumerators.
  return PF_Err_NONE;
}

// Each handler below only passes its name to Act; these names are the ones a case uses in its
// steps and called columns.
PF_Err GlobalSetup(PF_InData*, PF_OutData*) { return Act("global_setup"); }
PF_Err GlobalSetdown(PF_InData*) { return Act("global_setdown"); }
PF_Err ParamsSetup(PF_InData*, PF_OutData*) { return Act("params_setup"); }
PF_Err SequenceSetup(PF_InData*, PF_OutData*) { return Act("sequence_setup"); }
PF_Err Render(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef* input, PF_LayerDef*) {
  // Render also keeps the input pointer so that RenderReceivesTheInputLayerOfParamsZero can
  // compare it with the host's params[0].
  g_script.render_input = input;
  return Act("render");
}
PF_Err UserChanged(PF_InData*, PF_OutData*, PF_ParamDef*[], const PF_UserChangedParamExtra*) {
  return Act("user_changed_param");
}
PF_Err PrepareUi(PF_InData*, PF_OutData*, PF_ParamDef*[]) { return Act("prepare_params_ui"); }
PF_Err OverrideUi(PF_InData*, PF_OutData*, PF_ParamDef*[]) {
  return Act("override_update_params_ui");
}
PF_Err PreRender(PF_InData*, PF_OutData*, PF_PreRenderExtra*) { return Act("pre_render"); }
PF_Err SmartRender(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return Act("smart_render"); }
PF_Err DrawPanel(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
  return Act("draw_effect_panel");
}
PF_Err ArbCallback(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_ArbParamsExtra*) {
  return Act("arbitrary_callback");
}
// This reporter records each call and answers true, so the table sees every report the dispatcher
// asks for and nothing is sent.
bool RecordReport(const std::string& kind, const std::string& text, const std::string& command) {
  g_script.reports.push_back(Report{kind, text, command});
  return true;
}
// Counts the reports that the real ReportError says it sent; the two reporting tests reset it
// before use.
int g_reports_sent = 0;
// Wraps the real ReportError and counts only the calls it answers true, so the tests see whether
// it chose to send.
bool SendReport(const std::string& kind, const std::string& text, const std::string& command) {
  const bool sent = ReportError(kind, text, command);
  g_reports_sent += sent ? 1 : 0;
  return sent;
}

// The handlers in the order of the EffectHandlers fields, ending with the error reporter.
const EffectHandlers kRecordingHandlers{GlobalSetup, GlobalSetdown, ParamsSetup, SequenceSetup,
                                        Render, UserChanged, PrepareUi, OverrideUi,
                                        PreRender, SmartRender, DrawPanel, ArbCallback,
                                        RecordReport};
// A copy of the recording table with only the reporter swapped.
EffectHandlers WithReporter(bool (*reporter)(const std::string&, const std::string&,
                                             const std::string&)) {
  EffectHandlers handlers = kRecordingHandlers;
  handlers.report_error = reporter;
  return handlers;
}
// The table ScriptedEffectMain dispatches through; tests that swap the reporter assign it after
// SetUp has reset it.
EffectHandlers g_handlers = kRecordingHandlers;

// An entry point with the plug-in signature for the host to call; it hands each command to the
// dispatcher under test with the current g_handlers.
PF_Err ScriptedEffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return DispatchEffectCommand(g_handlers, cmd, in_data, out_data, params, output, extra);
}

// Which kind of PF_Cmd_EVENT the host sends: a draw in the effect panel, a draw in the layer
// window, or a click in the panel.
enum class Event {
  None,
  EffectPanelDraw,
  LayerWindowDraw,
  EffectPanelClick
};

// The extra record a host sends with `cmd`.
struct Extras {
  // event.contextH is set to the address of context_pointer, which points at context, giving the
  // handle-to-context chain an event carries.
  PF_Context context{};
  PF_Context* context_pointer = &context;
  PF_EventExtra event{};
  PF_ArbParamsExtra arbitrary{};
  PF_UserChangedParamExtra changed{6};

  // Arbitrary-data and user-changed commands get their own records, events get the event record
  // filled for kind, and any other command gets null. Window and event type are set again on each
  // call because one Extras serves every case; the area is always the control area.
  void* For(PF_Cmd cmd, Event kind) {
    if (cmd == PF_Cmd_ARBITRARY_CALLBACK) return &arbitrary;
    if (cmd == PF_Cmd_USER_CHANGED_PARAM) return &changed;
    if (cmd != PF_Cmd_EVENT) return nullptr;
    event.contextH = &context_pointer;
    context.w_type = kind == Event::LayerWindowDraw ? PF_Window_LAYER : PF_Window_EFFECT;
    event.e_type = kind == Event::EffectPanelClick ? PF_Event_DO_CLICK : PF_Event_DRAW;
    event.effect_win.area = PF_EA_CONTROL;
    return &event;
  }
};

// The host calls ScriptedEffectMain instead of a loaded library, and each test starts with a
// cleared script and the recording handlers.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    g_handlers = kRecordingHandlers;
    host_.UseEntryPoint(ScriptedEffectMain);
  }

  // Sends one command with the extra it needs and expects no misuse; returns the code the host
  // received.
  PF_Err Send(PF_Cmd cmd, Event event = Event::None) {
    host::CommandArgs args;
    args.extra = extras_.For(cmd, event);
    const host::CommandOutcome outcome = host_.Run(cmd, args);
    EXPECT_TRUE(outcome.misuses.empty()) << outcome.misuses.front();
    return outcome.result;
  }

  LogFolder log_;
  host::Host host_;
  Extras extras_;
};

// One row of the failure table: the command and event sent and the scripted steps, then the code
// the host must receive, the log lines, the reports and the handlers reached in order.
struct DispatchCase {
  const char* name;
  PF_Cmd cmd;
  Event event;
  std::map<std::string, Step> steps;
  PF_Err host_receives;
  std::vector<std::string> log;
  std::vector<Report> reports;
  std::vector<std::string> called;
};

const Step Returns(PF_Err code) { return Step{Outcome::Return, code}; }
const Step Throws(Outcome outcome, PF_Err code = 0) { return Step{outcome, code}; }

TEST_F(Dispatch, FailureTable) {
  // Points to trace below. UPDATE_PARAMS_UI calls prepare and then override; a failing prepare
  // stops before override, and only an override failure adds an "Error:" line before the command
  // line. Failures in the arbitrary callback and in events are logged but not reported, and a
  // failing panel draw still reaches the host as success. Draws in other windows and clicks never
  // reach the draw handler. Thrown standard and foreign errors reach the host as 512.
  const DispatchCase cases[] = {
      {
          "handler result",
          PF_Cmd_RENDER,
          Event::None,
          {{"render", Returns(4)}},
          4,
          {"PF_Cmd_RENDER. Code: PF_Err_OUT_OF_MEMORY (4)"},
          {{"PF_Err", "PF_Err_OUT_OF_MEMORY (4)", "PF_Cmd_RENDER"}},
          {"render"},
      },
      {
          "cancel is logged and returned",
          PF_Cmd_SMART_RENDER,
          Event::None,
          {{"smart_render", Returns(PF_Interrupt_CANCEL)}},
          PF_Interrupt_CANCEL,
          {"PF_Cmd_SMART_RENDER. Code: PF_Interrupt_CANCEL (517)"},
          {{"PF_Err", "PF_Interrupt_CANCEL (517)", "PF_Cmd_SMART_RENDER"}},
          {"smart_render"},
      },
      {
          "UI override fails",
          PF_Cmd_UPDATE_PARAMS_UI,
          Event::None,
          {{"override_update_params_ui", Returns(513)}},
          513,
          {"Error: PF_Err_INVALID_INDEX (513)", "PF_Cmd_UPDATE_PARAMS_UI. Code: PF_Err_INVALID_INDEX (513)"},
          {{"PF_Err", "PF_Err_INVALID_INDEX (513)", "PF_Cmd_UPDATE_PARAMS_UI"}},
          {"prepare_params_ui", "override_update_params_ui"},
      },
      {
          "UI pre-step fails: no override",
          PF_Cmd_UPDATE_PARAMS_UI,
          Event::None,
          {{"prepare_params_ui", Returns(515)}},
          515,
          {"PF_Cmd_UPDATE_PARAMS_UI. Code: PF_Err_INVALID_CALLBACK (515)"},
          {{"PF_Err", "PF_Err_INVALID_CALLBACK (515)", "PF_Cmd_UPDATE_PARAMS_UI"}},
          {"prepare_params_ui"},
      },
      {
          "arbitrary callback failure is logged and returned, not reported",
          PF_Cmd_ARBITRARY_CALLBACK,
          Event::None,
          {{"arbitrary_callback", Returns(514)}},
          PF_Err_UNRECOGNIZED_PARAM_TYPE,
          {"PF_Cmd_ARBITRARY_CALLBACK. Code: PF_Err_UNRECOGNIZED_PARAM_TYPE (514)"},
          {},
          {"arbitrary_callback"},
      },
      {
          "panel drawing failure stays in the log",
          PF_Cmd_EVENT,
          Event::EffectPanelDraw,
          {{"draw_effect_panel", Returns(516)}},
          PF_Err_NONE,
          {"Error: PF_Err_BAD_CALLBACK_PARAM (516)", "PF_Cmd_EVENT. Code: PF_Err_BAD_CALLBACK_PARAM (516)"},
          {},
          {"draw_effect_panel"},
      },
      {
          "draw in another window",
          PF_Cmd_EVENT,
          Event::LayerWindowDraw,
          {{"draw_effect_panel", Returns(516)}},
          PF_Err_NONE,
          {},
          {},
          {},
      },
      {
          "click in the panel",
          PF_Cmd_EVENT,
          Event::EffectPanelClick,
          {{"draw_effect_panel", Returns(516)}},
          PF_Err_NONE,
          {},
          {},
          {},
      },
      {
          "thrown integer",
          PF_Cmd_USER_CHANGED_PARAM,
          Event::None,
          {{"user_changed_param", Throws(Outcome::ThrowInteger, 13)}},
          13,
          {"Try Catch Exception code at event PF_Cmd_USER_CHANGED_PARAM is A_Err_MISSING_SUITE (13)"},
          {{"PF_Err_Exception", "A_Err_MISSING_SUITE (13)", "PF_Cmd_USER_CHANGED_PARAM"}},
          {"user_changed_param"},
      },
      {
          "missing suite in the UI update",
          PF_Cmd_UPDATE_PARAMS_UI,
          Event::None,
          {{"prepare_params_ui", Throws(Outcome::ThrowInteger, 516)}},
          516,
          {"Try Catch Exception code at event PF_Cmd_UPDATE_PARAMS_UI is PF_Err_BAD_CALLBACK_PARAM (516)"},
          {{"PF_Err_Exception", "PF_Err_BAD_CALLBACK_PARAM (516)", "PF_Cmd_UPDATE_PARAMS_UI"}},
          {"prepare_params_ui"},
      },
      {
          "standard exception",
          PF_Cmd_SMART_RENDER,
          Event::None,
          {{"smart_render", Throws(Outcome::ThrowStandard)}},
          512,
          {"Try Catch Exception at event PF_Cmd_SMART_RENDER. Error is boom"},
          {{"std::exception", "boom", "PF_Cmd_SMART_RENDER"}},
          {"smart_render"},
      },
      {
          "companion client error",
          PF_Cmd_USER_CHANGED_PARAM,
          Event::None,
          {{"user_changed_param", Throws(Outcome::ThrowForeign)}},
          512,
          {"Try Catch Uknown Exception at event PF_Cmd_USER_CHANGED_PARAM"},
          {{"UnknownException", "unknown", "PF_Cmd_USER_CHANGED_PARAM"}},
          {"user_changed_param"},
      },
      {
          "set-down failure",
          PF_Cmd_GLOBAL_SETDOWN,
          Event::None,
          {{"global_setdown", Returns(512)}},
          512,
          {"PF_Cmd_GLOBAL_SETDOWN. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"},
          {{"PF_Err", "PF_Err_INTERNAL_STRUCT_DAMAGED (512)", "PF_Cmd_GLOBAL_SETDOWN"}},
          {"global_setdown"},
      },
      {
          "re-setup uses the setup handler",
          PF_Cmd_SEQUENCE_RESETUP,
          Event::None,
          {},
          PF_Err_NONE,
          {},
          {},
          {"sequence_setup"},
      },
      {"pre-render", PF_Cmd_SMART_PRE_RENDER, Event::None, {}, PF_Err_NONE, {}, {}, {"pre_render"}},
      {"no handler", PF_Cmd_SEQUENCE_SETDOWN, Event::None, {}, PF_Err_NONE, {}, {}, {}},
      {"flatten has no handler", PF_Cmd_SEQUENCE_FLATTEN, Event::None, {}, PF_Err_NONE, {}, {}, {}},
      {"command beyond the table", 99, Event::None, {}, PF_Err_NONE, {}, {}, {}},
  };
  // Each case gets a new LogFolder, so its log is compared on its own, and a cleared script
  // holding only its steps; the fixture's log_ is not read here.
  for (const DispatchCase& c : cases) {
    LogFolder log;
    g_script = Script{};
    g_script.steps = c.steps;
    EXPECT_EQ(Send(c.cmd, c.event), c.host_receives) << c.name;
    EXPECT_EQ(log.Messages(), c.log) << c.name;
    EXPECT_EQ(g_script.reports, c.reports) << c.name;
    EXPECT_EQ(g_script.called, c.called) << c.name;
  }
}

TEST_F(Dispatch, RenderReceivesTheInputLayerOfParamsZero) {
  Send(PF_Cmd_RENDER);
  // The dispatcher must pass the address of the layer inside params[0] as Render's input, not a
  // copy of it.
  EXPECT_EQ(g_script.render_input, &host_.DefaultInstance().params[0].u.ld);
}

TEST_F(Dispatch, SameFailureIsReportedOncePerCommand) {
  // The real ReportError replaces the recorder for this test.
  g_handlers = WithReporter(SendReport);
  g_reports_sent = 0;
  // 518 is used by no other test of this program, so its keys are new.
  g_script.steps = {{"render", Returns(518)}, {"smart_render", Returns(518)}};
  EXPECT_EQ(Send(PF_Cmd_RENDER), 518);
  EXPECT_EQ(Send(PF_Cmd_RENDER), 518);
  // The second identical failure under the same command is logged again but not sent again.
  EXPECT_EQ(g_reports_sent, 1);
  // The same code under a different command counts as a new failure, so it is sent.
  EXPECT_EQ(Send(PF_Cmd_SMART_RENDER), 518);
  EXPECT_EQ(g_reports_sent, 2);
  // Logging does not depend on reporting: all three failures appear in the log.
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{
                "PF_Cmd_RENDER. Code: PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)",
                "PF_Cmd_RENDER. Code: PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)",
                "PF_Cmd_SMART_RENDER. Code: PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)"}));
}

TEST_F(Dispatch, CancelIsNeverReported) {
  g_handlers = WithReporter(SendReport);
  g_reports_sent = 0;
  g_script.steps = {{"render", Returns(PF_Interrupt_CANCEL)}};
  EXPECT_EQ(Send(PF_Cmd_RENDER), PF_Interrupt_CANCEL);
  // Cancellation is logged and returned, but no report is sent.
  EXPECT_EQ(g_reports_sent, 0);
  EXPECT_EQ(log_.Messages(),
            std::vector<std::string>{"PF_Cmd_RENDER. Code: PF_Interrupt_CANCEL (517)"});
}

}  // namespace
