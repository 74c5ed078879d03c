/*
 * Drives an effect's arbitrary-data callbacks for one parameter of one instance, as a host would
 * for new, copy, flatten, unflatten, compare, dispose and print. Each operation gets a
 * PF_ArbParamsExtra from Extra, points its function-specific fields at local outputs, and sends it
 * through Call as PF_Cmd_ARBITRARY_CALLBACK on host_. Whatever the effect wrote into those locals
 * is returned. Flatten and Print first ask for a size and make the second call only when that size
 * is nonzero. Failures do not throw: the command's misuses and any nonzero result are appended to
 * misuses_.
 */
#include "host/ArbitraryData.h"

#include <stdexcept>

namespace host {

// This throws when index_ is out of range or names a parameter of another type, so none of the
// operations below reaches the effect in that case.
PF_ArbParamsExtra ArbitraryData::Extra(PF_FunctionSelector function) const {
  if (index_ < 0 || static_cast<std::size_t>(index_) >= instance_.params.size() ||
      instance_.params[static_cast<std::size_t>(index_)].param_type != PF_Param_ARBITRARY_DATA) {
    throw std::logic_error("parameter " + std::to_string(index_) + " holds no arbitrary data");
  }
  const PF_ArbitraryDef& def = instance_.params[static_cast<std::size_t>(index_)].u.arb_d;
  PF_ArbParamsExtra extra{};
  extra.which_function = function;
  // The id and the refcon are read from the parameter's definition on every call.
  extra.id = def.id;
  extra.refconPV = def.refconPV;
  return extra;
}

void ArbitraryData::Call(PF_ArbParamsExtra& extra) {
  CommandArgs args;
  args.instance = &instance_;
  args.extra = &extra;
  CommandOutcome outcome = host_.Run(PF_Cmd_ARBITRARY_CALLBACK, args);
  for (std::string& misuse : outcome.misuses) misuses_.push_back(std::move(misuse));
  // A failing callback is recorded, but the caller still gets back whatever the effect left in its
  // output.
  if (outcome.result != PF_Err_NONE) {
    misuses_.push_back("PF_Cmd_ARBITRARY_CALLBACK returned " + std::to_string(outcome.result));
  }
}

PF_Handle ArbitraryData::New() {
  // The handle stays null when the effect writes nothing, and the caller gets that null back.
  PF_Handle value = nullptr;
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_NEW_FUNC);
  extra.u.new_func_params.arbPH = &value;
  Call(extra);
  return value;
}

PF_Handle ArbitraryData::Copy(PF_Handle source) {
  PF_Handle copy = nullptr;
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_COPY_FUNC);
  extra.u.copy_func_params.src_arbH = source;
  extra.u.copy_func_params.dst_arbPH = &copy;
  Call(extra);
  return copy;
}

std::optional<std::vector<std::uint8_t>> ArbitraryData::Flatten(PF_Handle value) {
  A_u_long size = 0;
  PF_ArbParamsExtra sizing = Extra(PF_Arbitrary_FLAT_SIZE_FUNC);
  sizing.u.flat_size_func_params.arbH = value;
  sizing.u.flat_size_func_params.flat_data_sizePLu = &size;
  Call(sizing);
  // A reported size of 0 ends here with no flatten call; a size of 12, for example, gives a
  // 12-byte buffer that the effect fills in the second call.
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> flat(size);
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_FLATTEN_FUNC);
  extra.u.flatten_func_params.arbH = value;
  extra.u.flatten_func_params.buf_sizeLu = size;
  extra.u.flatten_func_params.flat_dataPV = flat.data();
  Call(extra);
  return flat;
}

PF_Handle ArbitraryData::Unflatten(const std::vector<std::uint8_t>& flat) {
  PF_Handle value = nullptr;
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_UNFLATTEN_FUNC);
  extra.u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(flat.size());
  extra.u.unflatten_func_params.flat_dataPV = flat.data();
  extra.u.unflatten_func_params.arbPH = &value;
  Call(extra);
  return value;
}

PF_ArbCompareResult ArbitraryData::Compare(PF_Handle a, PF_Handle b) {
  // The result starts as NOT_EQUAL, which is the answer when the effect leaves compareP untouched.
  PF_ArbCompareResult result = PF_ArbCompare_NOT_EQUAL;
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_COMPARE_FUNC);
  extra.u.compare_func_params.a_arbH = a;
  extra.u.compare_func_params.b_arbH = b;
  extra.u.compare_func_params.compareP = &result;
  Call(extra);
  return result;
}

void ArbitraryData::Dispose(PF_Handle value) {
  // A null handle is skipped without calling the effect.
  if (value == nullptr) return;
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_DISPOSE_FUNC);
  extra.u.dispose_func_params.arbH = value;
  Call(extra);
}

std::optional<std::string> ArbitraryData::Print(PF_Handle value, PF_ArbPrintFlags flags) {
  A_u_long size = 0;
  PF_ArbParamsExtra sizing = Extra(PF_Arbitrary_PRINT_SIZE_FUNC);
  sizing.u.print_size_func_params.print_flags = flags;
  sizing.u.print_size_func_params.arbH = value;
  sizing.u.print_size_func_params.print_sizePLu = &size;
  Call(sizing);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  PF_ArbParamsExtra extra = Extra(PF_Arbitrary_PRINT_FUNC);
  extra.u.print_func_params.print_flags = flags;
  extra.u.print_func_params.arbH = value;
  extra.u.print_func_params.print_sizeLu = size;
  extra.u.print_func_params.print_bufferPC = buffer.data();
  Call(extra);
  // The text is cut at the first zero byte: with a size of 16 and the text abc followed by a zero,
  // the result is abc, and with no zero the whole buffer is kept.
  buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
  return buffer;
}

}  // namespace host
