// What the client writes, Python's msgpack reads with the same kinds; what
// Python writes, the client reads, images included.
#include <gtest/gtest.h>

#include "qln/Image.h"
#include "qln/Wire.h"
#include "QlnTestSupport.h"

namespace {

using QLN::Value;
using qln_test::ReadFile;
using qln_test::RunProgram;
using qln_test::SupportDir;
using qln_test::TempDir;
using qln_test::WriteFile;

// Copies the bytes one for one, so packed data passes through WriteFile and ReadFile unchanged.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Interop, PythonReadsWhatPackWritesAndWouldWriteTheSameBytes) {
  QLN::Image image(2, 1, 3, 16, 1.0f, 24, 1.0f);
  image.set_pixels(QLN::Image::FloatSamples{0.5f, 0.25f, 1, 2, 3, 4});
  Value request;
  request["method"] = "call_plugin";
  request["method_version"] = 1;
  request["args"]["params"]["ref_image"] = QLN::to_value(image);
  // The integers need different msgpack widths, and true and None check the non-numeric kinds
  // inside one list.
  request["args"]["numbers"] = Value::List{-1, 200, 70000, 1.5, true, Value()};
  request["args"]["bytes"] = Value::Bytes{1, 2};
  // UTF-8 in both a key and a value checks that text crosses unchanged in both directions.
  request["args"]["caf\xc3\xa9"] = "\xc3\xa9t\xc3\xa9";

  TempDir dir;
  WriteFile(dir.path() / "request.bin", as_text(QLN::pack(request)));
  // The script decodes the file and exits with a nonzero status when its own re-encoding differs
  // from the bytes given.
  const int status = RunProgram({"/usr/bin/python3", SupportDir() + "/interop.py", "check",
                                 (dir.path() / "request.bin").string()},
                                (dir.path() / "out.txt").string());
  EXPECT_EQ(status, 0) << "Python re-encoded the request differently";
  // Python's view lists each value's type; the six float samples show as bytes:24, four bytes per
  // sample.
  EXPECT_EQ(ReadFile(dir.path() / "out.txt"),
            "{args={bytes=bytes:2,caf\xc3\xa9=str:\xc3\xa9t\xc3\xa9,numbers=[int:-1,int:200,int:70000,float:1.5,"
            "bool:True,None],params={ref_image={QLN_Dict_Type=str:Image,bit_depth=int:16,channels=int:3,"
            "downsample=float:1.0,height=int:1,pix_aspect_ratio=float:1.0,pixels=bytes:24,rowbytes=int:24,"
            "width=int:2}}},method=str:call_plugin,method_version=int:1}\n");
}

TEST(Interop, PackReadsWhatPythonWrites) {
  TempDir dir;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", SupportDir() + "/interop.py", "write", (dir.path() / "cases.bin").string()},
                       (dir.path() / "out.txt").string()),
            0);
  testing::internal::CaptureStdout();
  const Value cases = QLN::unpack(ReadFile(dir.path() / "cases.bin"));
  // Decoding what Python wrote must print nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(cases.get("float64"), Value(0.1));
  EXPECT_EQ(cases.get("float32"), Value(1.5));
  EXPECT_EQ(cases.get("big_unsigned"), Value(-1));
  EXPECT_EQ(cases.get("text"), Value("caf\xc3\xa9"));
  EXPECT_EQ(cases.get("bin"), Value(Value::Bytes{0, 255}));
  EXPECT_EQ(cases.get("nested").repr(), "[1, [2, [3]], {'k': None}]");
  // An extension value decodes to None rather than failing.
  EXPECT_TRUE(cases.get("ext").is_none());

  const Value& tagged = cases.get("tagged_image");
  // A tagged image's pixels come back as a float array.
  EXPECT_EQ(tagged.get("pixels"), Value(Value::FloatArray{0.25f, -1.0f, 3.5f, 1e-3f}));
  EXPECT_EQ(tagged.get("pix_aspect_ratio"), Value(0.5));
  EXPECT_EQ(tagged.get_int("rowbytes", 0), 8);

  // An image written without the tag must still read as an Image dictionary, with no "note" entry
  // and downsample 1.0.
  const Value& untagged = cases.get("untagged_image");
  EXPECT_EQ(untagged.get_string("QLN_Dict_Type", ""), "Image");
  EXPECT_EQ(untagged.get("pixels"), Value(Value::FloatArray{0.25f, -1.0f, 3.5f, 0.001f}));
  EXPECT_FALSE(untagged.contains("note"));
  EXPECT_EQ(untagged.get("downsample"), Value(1.0));

  // Byte images keep their pixels as bytes.
  EXPECT_EQ(cases.get("byte_image").get("pixels"), Value(Value::Bytes{7, 250}));
}

}  // namespace
