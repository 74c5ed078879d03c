// The stored records' life through the arbitrary-data callbacks: new
// records and their bytes, flatten / unflatten, copy, compare, print, and
// what the callbacks refuse.
#include <algorithm>
#include <cstring>
#include <functional>

#include "ArbCallbacks.h"
#include "LifecycleTestSupport.h"
#include "StoredState.h"

namespace {

using lifecycle_test::EffectUnderHost;

// Sizes in bytes of the current stored-state record and the legacy record; a flat value of any
// other size is not taken as a record.
constexpr std::size_t kRecord = 2083484;
constexpr std::size_t kLegacy = 608666;

class StoredRecords : public EffectUnderHost {
 protected:
  // in_data_ is made by the host, so the callbacks see the in_data the host would pass.
  StoredRecords() : in_data_(host_.NewInData()) {}

  // Calls the effect's arbitrary-data handler for one function.
  PF_Err Call(PF_FunctionSelector function, void* refcon, const std::function<void(PF_ArbFuncParams&)>& args) {
    // extra starts zeroed and args fills only the union member that function reads; the handler is
    // called directly, not through host_.Run as the host-path test below does.
    PF_ArbParamsExtra extra{};
    extra.which_function = function;
    extra.refconPV = refcon;
    args(extra.u);
    PF_OutData out_data{};
    return HandleArbCallback(&in_data_, &out_data, nullptr, nullptr, &extra);
  }

  // Expects success and returns whatever handle the handler wrote, or null if it wrote none.
  PF_Handle New(void* refcon) {
    PF_Handle handle = nullptr;
    EXPECT_EQ(Call(PF_Arbitrary_NEW_FUNC, refcon, [&](PF_ArbFuncParams& u) { u.new_func_params.arbPH = &handle; }),
              PF_Err_NONE);
    return handle;
  }

  // A handle holding `bytes`.
  PF_Handle HandleWith(const std::vector<unsigned char>& bytes) {
    PF_Handle handle = host_.Handles().New(bytes.size());
    std::memcpy(host_.Handles().Lock(handle), bytes.data(), bytes.size());
    // The handle is unlocked again so lock counts checked later start from zero.
    host_.Handles().Unlock(handle);
    return handle;
  }

  // The buffer's length is passed as the flat size, so a buffer of the wrong length exercises the
  // size check.
  PF_Err Flatten(void* refcon, PF_Handle handle, std::vector<unsigned char>& buffer) {
    return Call(PF_Arbitrary_FLATTEN_FUNC, refcon, [&](PF_ArbFuncParams& u) {
      u.flatten_func_params.arbH = handle;
      u.flatten_func_params.buf_sizeLu = static_cast<A_u_long>(buffer.size());
      u.flatten_func_params.flat_dataPV = buffer.data();
    });
  }

  PF_Err Unflatten(void* refcon, const std::vector<unsigned char>& flat, PF_Handle& handle) {
    // The handle is reset first, so a handler that makes nothing leaves it null.
    handle = nullptr;
    return Call(PF_Arbitrary_UNFLATTEN_FUNC, refcon, [&](PF_ArbFuncParams& u) {
      u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(flat.size());
      u.unflatten_func_params.flat_dataPV = flat.data();
      u.unflatten_func_params.arbPH = &handle;
    });
  }

  PF_ArbCompareResult Compare(void* refcon, PF_Handle a, PF_Handle b, PF_Err* err = nullptr) {
    // -1 is none of the compare results the tests expect, so a result the handler never wrote
    // fails the comparison.
    PF_ArbCompareResult result = -1;
    const PF_Err e = Call(PF_Arbitrary_COMPARE_FUNC, refcon, [&](PF_ArbFuncParams& u) {
      u.compare_func_params.a_arbH = a;
      u.compare_func_params.b_arbH = b;
      u.compare_func_params.compareP = &result;
    });
    // err is optional; callers that leave it out check only the result.
    if (err != nullptr) *err = e;
    return result;
  }

  PF_Err Print(PF_ArbPrintFlags flags, PF_Handle handle, std::vector<char>& buffer) {
    // Always uses the legacy refcon, the only record that prints.
    return Call(PF_Arbitrary_PRINT_FUNC, kLegacyRecordRefcon, [&](PF_ArbFuncParams& u) {
      u.print_func_params.print_flags = flags;
      u.print_func_params.arbH = handle;
      u.print_func_params.print_sizeLu = static_cast<A_u_long>(buffer.size());
      u.print_func_params.print_bufferPC = buffer.data();
    });
  }

  // Bytes that differ from position to position, so a shifted copy shows.
  static std::vector<unsigned char> Pattern(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // Values stay below 253; for i = 0, 1, 2 they are 0, 31, 62, and the i / 251 term adds one
    // more every 251 bytes, so the sequence has no short period.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + i / 251) % 253);
    return bytes;
  }

  PF_InData in_data_;
};

TEST_F(StoredRecords, NewStoredStateRecordHasTheDocumentedBytes) {
  const PF_Handle record = New(kStoredStateRefcon);
  ASSERT_NE(record, nullptr);
  // A new record must equal ExpectedNewRecord and be left unlocked.
  EXPECT_EQ(Bytes(record), lifecycle_test::ExpectedNewRecord());
  EXPECT_EQ(host_.Handles().LockCount(record), 0);
}

TEST_F(StoredRecords, NewLegacyRecordIsZerosWithOneMarker) {
  const PF_Handle record = New(kLegacyRecordRefcon);
  ASSERT_NE(record, nullptr);
  std::vector<unsigned char> expected(kLegacy, 0);
  // The legacy record is all zeros except the byte at offset 510218, which is 1.
  expected[510218] = 1;
  EXPECT_EQ(Bytes(record), expected);
}

TEST_F(StoredRecords, FlatSizeIsTheRecordSize) {
  for (const auto& [refcon, size] : {std::pair{kStoredStateRefcon, kRecord}, std::pair{kLegacyRecordRefcon, kLegacy}}) {
    A_u_long reported = 0;
    // FLAT_SIZE reports the full record size for each refcon without being given a handle.
    EXPECT_EQ(Call(PF_Arbitrary_FLAT_SIZE_FUNC, refcon,
                   [&](PF_ArbFuncParams& u) { u.flat_size_func_params.flat_data_sizePLu = &reported; }),
              PF_Err_NONE);
    EXPECT_EQ(reported, size);
  }
}

TEST_F(StoredRecords, FlattenAndUnflattenCopyTheBytesUnchanged) {
  for (const auto& [refcon, size] : {std::pair{kStoredStateRefcon, kRecord}, std::pair{kLegacyRecordRefcon, kLegacy}}) {
    const std::vector<unsigned char> content = Pattern(size);
    const PF_Handle original = HandleWith(content);
    std::vector<unsigned char> flat(size, 0xAB);
    ASSERT_EQ(Flatten(refcon, original, flat), PF_Err_NONE);
    // The flattened bytes must equal the content, and unflattening must give a new handle holding
    // them again.
    EXPECT_EQ(flat, content);
    PF_Handle restored = nullptr;
    ASSERT_EQ(Unflatten(refcon, flat, restored), PF_Err_NONE);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(Bytes(restored), content);
    // Both handles are left unlocked after the round trip.
    EXPECT_EQ(host_.Handles().LockCount(original), 0);
    EXPECT_EQ(host_.Handles().LockCount(restored), 0);
  }
}

// A flat value of another size is not this record: nothing is written and
// no value is made, without failing.
TEST_F(StoredRecords, WrongSizesAreIgnored) {
  for (const auto& [refcon, size] : {std::pair{kStoredStateRefcon, kRecord}, std::pair{kLegacyRecordRefcon, kLegacy}}) {
    const PF_Handle original = HandleWith(Pattern(size));
    // One byte short, one byte long, and empty: flatten returns no error and leaves the buffer at
    // 0xAB, and unflatten makes no handle, shown by the unchanged count of live handles.
    for (const std::size_t wrong : {size - 1, size + 1, std::size_t{0}}) {
      std::vector<unsigned char> buffer(wrong, 0xAB);
      EXPECT_EQ(Flatten(refcon, original, buffer), PF_Err_NONE) << wrong;
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xAB; })) << wrong;
      const std::size_t live = host_.Handles().LiveCount();
      PF_Handle restored = nullptr;
      EXPECT_EQ(Unflatten(refcon, std::vector<unsigned char>(wrong, 1), restored), PF_Err_NONE) << wrong;
      EXPECT_EQ(restored, nullptr) << wrong;
      EXPECT_EQ(host_.Handles().LiveCount(), live) << wrong;
    }
  }
  // Ignored, but not silently: a damaged project shows in the log.
  EXPECT_TRUE(Logged("ArbData: a flattened value of 2083483 bytes is not a record of 2083484 bytes; ignored"));
  // The stored record's message names 2083483, kRecord minus one, the first wrong size tried; the
  // legacy message names 0, the last.
  EXPECT_TRUE(Logged("ArbData_Old1: a flattened value of 0 bytes is not a record of 608666 bytes; ignored"));
}

// Through the entry point, as the host calls it: a record that could not be
// made, copied or restored is a failure the host receives, never a success
// with no record or a half-made one.
TEST_F(StoredRecords, TheHostReceivesEveryFailingHandleOperation) {
  // Source for the copy cases.
  const PF_Handle source = New(kStoredStateRefcon);
  const std::vector<unsigned char> flat(kRecord, 1);
  PF_Handle made = nullptr;
  struct Case {
    const char* name;
    const char* failing_call;
    PF_FunctionSelector function;
  };
  // Each case makes one host handle call fail; new, copy and unflatten must each return
  // PF_Err_OUT_OF_MEMORY through the entry point.
  const Case cases[] = {
      {"new without a handle", "host_new_handle", PF_Arbitrary_NEW_FUNC},
      {"copy without a handle", "host_new_handle", PF_Arbitrary_COPY_FUNC},
      {"copy whose record cannot be locked", "host_lock_handle", PF_Arbitrary_COPY_FUNC},
      {"unflatten without a handle", "host_new_handle", PF_Arbitrary_UNFLATTEN_FUNC},
      {"unflatten whose handle cannot be locked", "host_lock_handle", PF_Arbitrary_UNFLATTEN_FUNC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PF_ArbParamsExtra extra{};
    extra.which_function = c.function;
    extra.refconPV = kStoredStateRefcon;
    made = nullptr;
    // made is reset for each case and is the output handle of every function; copy and unflatten
    // point their own output fields at it.
    extra.u.new_func_params.arbPH = &made;
    if (c.function == PF_Arbitrary_COPY_FUNC) {
      extra.u.copy_func_params.src_arbH = source;
      extra.u.copy_func_params.dst_arbPH = &made;
    } else if (c.function == PF_Arbitrary_UNFLATTEN_FUNC) {
      extra.u.unflatten_func_params.buf_sizeLu = static_cast<A_u_long>(flat.size());
      extra.u.unflatten_func_params.flat_dataPV = flat.data();
      extra.u.unflatten_func_params.arbPH = &made;
    }
    // The failure is set just before the run and cleared after it, so no case carries into the
    // next.
    host_.Faults().FailCall(c.failing_call, 1, 1);
    host::CommandArgs args;
    args.extra = &extra;
    EXPECT_EQ(host_.Run(PF_Cmd_ARBITRARY_CALLBACK, args).result, PF_Err_OUT_OF_MEMORY);
    host_.Faults().Clear();
  }
  EXPECT_TRUE(Logged("PF_Cmd_ARBITRARY_CALLBACK. Code: PF_Err_OUT_OF_MEMORY (4)"));
}

TEST_F(StoredRecords, CopyGivesAnIndependentRecordWithTheSourceBytes) {
  const std::vector<unsigned char> content = Pattern(kRecord);
  const PF_Handle source = HandleWith(content);
  PF_Handle copy = nullptr;
  ASSERT_EQ(Call(PF_Arbitrary_COPY_FUNC, kStoredStateRefcon,
                 [&](PF_ArbFuncParams& u) {
                   u.copy_func_params.src_arbH = source;
                   u.copy_func_params.dst_arbPH = &copy;
                 }),
            PF_Err_NONE);
  ASSERT_NE(copy, nullptr);
  // The copy is a distinct handle holding the source's bytes.
  EXPECT_NE(copy, source);
  EXPECT_EQ(Bytes(copy), content);
  // Without a source the copy is a new record.
  PF_Handle fresh = nullptr;
  // With a null source the copy makes a new record with the documented bytes instead of failing.
  Call(PF_Arbitrary_COPY_FUNC, kStoredStateRefcon, [&](PF_ArbFuncParams& u) {
    u.copy_func_params.src_arbH = nullptr;
    u.copy_func_params.dst_arbPH = &fresh;
  });
  EXPECT_EQ(Bytes(fresh), lifecycle_test::ExpectedNewRecord());
}

TEST_F(StoredRecords, DisposeReleasesTheHandle) {
  const PF_Handle record = New(kStoredStateRefcon);
  EXPECT_EQ(Call(PF_Arbitrary_DISPOSE_FUNC, kStoredStateRefcon,
                 [&](PF_ArbFuncParams& u) { u.dispose_func_params.arbH = record; }),
            PF_Err_NONE);
  // After dispose the host no longer counts the handle as live.
  EXPECT_FALSE(host_.Handles().IsLive(record));
}

// Only the LUT decides whether two stored state records differ.
TEST_F(StoredRecords, CompareLooksAtTheLutOnly) {
  struct Mutation {
    const char* what;
    std::size_t offset;
    PF_ArbCompareResult expected;
  };
  // Each change flips bit 0x40 of one byte. Changes outside the LUT, flags and error text
  // included, compare EQUAL; the first LUT byte at 1690004 and the last at 1690004 + 393215
  // compare NOT_EQUAL, so the compared LUT spans 393216 bytes.
  const Mutation mutations[] = {
      {"product id", 3, PF_ArbCompare_EQUAL},
      {"reference picture", 140 + 7, PF_ArbCompare_EQUAL},
      {"style picture", 786572 + 11, PF_ArbCompare_EQUAL},
      {"preview", 1573004 + 5, PF_ArbCompare_EQUAL},
      {"preview-ready flag", 2083220, PF_ArbCompare_EQUAL},
      {"LUT-valid flag", 2083223, PF_ArbCompare_EQUAL},
      {"error text", 2083228, PF_ArbCompare_EQUAL},
      {"first LUT byte", 1690004, PF_ArbCompare_NOT_EQUAL},
      {"last LUT byte", 1690004 + 393215, PF_ArbCompare_NOT_EQUAL},
  };
  const std::vector<unsigned char> base = lifecycle_test::ExpectedNewRecord();
  const PF_Handle left = HandleWith(base);
  for (const Mutation& mutation : mutations) {
    std::vector<unsigned char> changed = base;
    changed[mutation.offset] ^= 0x40;
    const PF_Handle right = HandleWith(changed);
    EXPECT_EQ(Compare(kStoredStateRefcon, left, right), mutation.expected) << mutation.what;
    // Comparing leaves the changed handle unlocked.
    EXPECT_EQ(host_.Handles().LockCount(right), 0) << mutation.what;
  }
  // A null second handle compares equal.
  EXPECT_EQ(Compare(kStoredStateRefcon, left, nullptr), PF_ArbCompare_EQUAL);
  // Legacy records are always equal.
  EXPECT_EQ(Compare(kLegacyRecordRefcon, HandleWith(Pattern(kLegacy)), HandleWith(std::vector<unsigned char>(kLegacy))),
            PF_ArbCompare_EQUAL);
}

TEST_F(StoredRecords, CompareOfAHandleThatCannotBeLockedFails) {
  const PF_Handle left = New(kStoredStateRefcon);
  const PF_Handle right = New(kStoredStateRefcon);
  // A failed lock makes compare return PF_Err_UNRECOGNIZED_PARAM_TYPE, not an out-of-memory error,
  // and neither handle may stay locked.
  host_.Faults().FailCall("host_lock_handle", 1, 1);
  PF_Err err = PF_Err_NONE;
  Compare(kStoredStateRefcon, left, right, &err);
  EXPECT_EQ(err, PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(host_.Handles().LockCount(left) + host_.Handles().LockCount(right), 0);
  EXPECT_TRUE(Logged("Error: PF_Err_UNRECOGNIZED_PARAM_TYPE (514)"));
}

TEST_F(StoredRecords, PrintWritesTheLegacyRecordsLabel) {
  const PF_Handle legacy = New(kLegacyRecordRefcon);
  struct Case {
    PF_ArbPrintFlags flags;
    std::size_t buffer;
    std::string expected;
  };
  // A full print into 512 bytes writes the label; an abbreviated print or a 511-byte buffer gives
  // an empty string. The buffer is prefilled with 'x', so an empty string means a terminator was
  // written at its start.
  for (const Case& c : {Case{PF_ArbPrint_NONE, 512, "Tintora 1\t"}, Case{PF_ArbPrint_ABBREVIATED, 512, ""},
                        Case{PF_ArbPrint_NONE, 511, ""}}) {
    std::vector<char> buffer(c.buffer, 'x');
    EXPECT_EQ(Print(c.flags, legacy, buffer), PF_Err_NONE);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.flags << " " << c.buffer;
  }
  A_u_long size = 0;
  // PRINT_SIZE asks for 512 bytes, the smallest buffer that printed above.
  EXPECT_EQ(Call(PF_Arbitrary_PRINT_SIZE_FUNC, kLegacyRecordRefcon,
                 [&](PF_ArbFuncParams& u) { u.print_size_func_params.print_sizePLu = &size; }),
            PF_Err_NONE);
  EXPECT_EQ(size, 512u);
}

// What each record does not support, and callbacks for no record of ours.
TEST_F(StoredRecords, UnsupportedFunctionsAndUnknownParameters) {
  // For functions that read no arguments.
  const auto none = [](PF_ArbFuncParams&) {};
  A_u_long size = 0;
  std::vector<char> buffer(512);
  const PF_Handle record = New(kStoredStateRefcon);
  // Stored records refuse print size, print and scan; legacy records accept scan. Interp and the
  // unknown selector 42 return PF_Err_NONE, while a null refcon or one that is neither record's
  // gives PF_Err_INTERNAL_STRUCT_DAMAGED.
  EXPECT_EQ(Call(PF_Arbitrary_PRINT_SIZE_FUNC, kStoredStateRefcon,
                 [&](PF_ArbFuncParams& u) { u.print_size_func_params.print_sizePLu = &size; }),
            PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(Call(PF_Arbitrary_PRINT_FUNC, kStoredStateRefcon,
                 [&](PF_ArbFuncParams& u) {
                   u.print_func_params.arbH = record;
                   u.print_func_params.print_sizeLu = 512;
                   u.print_func_params.print_bufferPC = buffer.data();
                 }),
            PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(Call(PF_Arbitrary_SCAN_FUNC, kStoredStateRefcon, none), PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_EQ(Call(PF_Arbitrary_SCAN_FUNC, kLegacyRecordRefcon, none), PF_Err_NONE);
  EXPECT_EQ(Call(PF_Arbitrary_INTERP_FUNC, kStoredStateRefcon, none), PF_Err_NONE);
  EXPECT_EQ(Call(42, kStoredStateRefcon, none), PF_Err_NONE);
  EXPECT_EQ(Call(PF_Arbitrary_FLAT_SIZE_FUNC, nullptr, none), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(Call(PF_Arbitrary_NEW_FUNC, reinterpret_cast<void*>(0xDEEEBEEEull), none),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
}

TEST_F(StoredRecords, NewWithoutMemory) {
  const std::size_t live = host_.Handles().LiveCount();
  host_.Faults().FailCall("host_new_handle", 1, 1);
  // The handle starts non-null so the test sees the handler clear it on failure.
  PF_Handle handle = reinterpret_cast<PF_Handle>(0x1);
  EXPECT_EQ(Call(PF_Arbitrary_NEW_FUNC, kStoredStateRefcon, [&](PF_ArbFuncParams& u) { u.new_func_params.arbPH = &handle; }),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(handle, nullptr);
  // A handle that cannot be locked is given back, not leaked.
  host_.Faults().FailCall("host_lock_handle", 1, 1);
  EXPECT_EQ(Call(PF_Arbitrary_NEW_FUNC, kStoredStateRefcon, [&](PF_ArbFuncParams& u) { u.new_func_params.arbPH = &handle; }),
            PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(handle, nullptr);
  // The live count is back to its start, so the handle that was made but could not be locked was
  // released.
  EXPECT_EQ(host_.Handles().LiveCount(), live);
}

}  // namespace
