// The preset file format: the bytes Save writes and the rules Load reads by.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "editor/preset_library.hpp"
#include "editor/preset_reader.hpp"
#include "editor/preset_writer.hpp"
#include "folder_fixture.hpp"

namespace fusko::editor {
namespace {

using test::preset_json;

TEST(PresetFile, AFreshInstanceSavesExactlyTheCheckedInFile) {
  test::TempFolder folder;
  const processor::ProcessorParams fresh;
  const auto saved = save_preset(folder.path(), "", "\u010cist\u00fd \u0161tart", fresh);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), folder / "User" / "\u010cist\u00fd \u0161tart.json");
  EXPECT_EQ(test::read_file(saved.value()), test::read_file(FUSKO_EDITOR_EXPECTED_DIR "/fresh_instance.json"));
}

TEST(PresetFile, WrittenTextReadsBackAsTheSameRecord) {
  Preset p;
  p.plugin = "example.zelk.fusko";
  p.name = "Quote \" and backslash \\ and \u017eiv\u00e9";
  p.category = "Drums";
  p.note = "two\nlines";
  p.params["input"] = {{"f32", 0.1f}};      // shortest text 0.1 must read back as the same float
  p.params["output"] = {{"f32", 1e-10f}};   // exponent form
  p.params["trim"] = {{"f32", 3}};          // an integer written as a float
  p.params["lmem"] = {{"bool", false}};
  p.params["caps"] = {{"string", "mm2"}};
  p.params["zz-later"] = {{"i32", -7}};
  const std::string text = preset_file_text(p);
  EXPECT_NE(text.find("\"f32\": 0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"f32\": 1e-10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"f32\": 3.0\n"), std::string::npos) << text;
  const auto back = load_preset_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value().name, p.name);
  EXPECT_EQ(back.value().category, p.category);
  EXPECT_EQ(back.value().note, p.note);
  ASSERT_EQ(back.value().params.size(), p.params.size());
  for (const auto& [id, v] : p.params) {
    SCOPED_TRACE(id);
    const auto& b = back.value().params.at(id);
    if (v.contains("f32"))  // compared as 32-bit floats: what the file promises
      EXPECT_EQ(b["f32"].get<float>(), v["f32"].get<float>());
    else
      EXPECT_EQ(b, v);
  }
}

TEST(PresetFile, AValueThatIsNotFiniteIsWrittenAsNull) {
  Preset p;
  p.plugin = "example.zelk.fusko";
  p.name = "n";
  p.params["mix"] = {{"f32", std::numeric_limits<double>::quiet_NaN()}};
  p.params["input"] = {{"f32", 1e300}};  // no 32-bit float holds it
  const std::string text = preset_file_text(p);
  EXPECT_NE(text.find("\"input\": {\n      \"f32\": null\n    }"), std::string::npos) << text;
  EXPECT_NE(text.find("\"mix\": {\n      \"f32\": null\n    }"), std::string::npos) << text;
  const auto back = load_preset_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back.value().params.at("mix")["f32"].is_null());
}

TEST(PresetFile, ReadingRules) {
  struct Case {
    const char* fact;
    std::string text;
    std::string error;  // empty: loads
    bool prefix = false;  // the reader's own message continues after this
  };
  const std::string head = "\"format\": \"zelk-preset\", \"format_version\": 1, \"plugin\": \"example.zelk.fusko\"";
  const Case cases[] = {
      {"members in any order, unknown members ignored",
       R"({"params": {"mix": {"f32": 0.5}}, "colour": [1, 2], "name": "x", "plugin": "example.zelk.fusko",)"
       R"( "format_version": 1, "format": "zelk-preset"})",
       ""},
      {"format_version 0 is read", R"({"format": "zelk-preset", "format_version": 0, "plugin": "example.zelk.fusko", )"
                                   R"("name": "x", "params": {}})", ""},
      {"white space after the object is allowed", preset_json("x", "") + " \t\r\n", ""},
      {"unknown parameter ids are kept for Apply to ignore", preset_json("x", R"("loudness": {"f32": 3.0})"), ""},
      {"text after the object", preset_json("x", "") + " x",
       "damaged preset: parse error at line 9, column 3: syntax error while parsing value - invalid literal", true},
      {"not JSON at all", "{\"format\": zelk}",
       "damaged preset: parse error at line 1, column 12: syntax error while parsing value - invalid literal", true},
      {"a string cut short", "{\"format\": \"zelk",
       "damaged preset: parse error at line 1, column 17: syntax error while parsing value - invalid string", true},
      {"a member given twice", preset_json("A", "", "\"name\": \"B\""),
       "damaged preset: member \"name\" given twice at line 9, column 8"},
      {"a parameter given twice", preset_json("A", "\n    \"mix\": {\"f32\": 0.1},\n    \"mix\": {\"f32\": 0.2}"),
       "damaged preset: member \"mix\" given twice at line 10, column 9"},
      {"a tag given twice", preset_json("A", R"("mix": {"f32": 0.1, "f32": 0.2})"),
       "damaged preset: member \"f32\" given twice at line 8, column 38"},
      {"not an object", "[1]", "damaged preset: the text is not a JSON object"},
      {"no format", "{" + head.substr(head.find("\"format_version")) + ", \"name\": \"x\", \"params\": {}}",
       "damaged preset: missing member \"format\""},
      {"no name", "{" + head + ", \"params\": {}}", "damaged preset: missing member \"name\""},
      {"no params", "{" + head + ", \"name\": \"x\"}", "damaged preset: missing member \"params\""},
      {"no plugin", R"({"format": "zelk-preset", "format_version": 1, "name": "x", "params": {}})",
       "damaged preset: missing member \"plugin\""},
      {"no format_version", R"({"format": "zelk-preset", "plugin": "example.zelk.fusko", "name": "x", "params": {}})",
       "damaged preset: missing member \"format_version\""},
      {"a name that is a number", "{" + head + ", \"name\": 3, \"params\": {}}",
       "damaged preset: member \"name\" is not a string"},
      {"a negative format_version", R"({"format": "zelk-preset", "format_version": -1, "plugin": "p", "name": "x", )"
                                    R"("params": {}})",
       "damaged preset: member \"format_version\" is not an unsigned 32-bit integer"},
      {"a format_version past 32 bits", R"({"format": "zelk-preset", "format_version": 4294967296, "plugin": "p", )"
                                        R"("name": "x", "params": {}})",
       "damaged preset: member \"format_version\" is not an unsigned 32-bit integer"},
      {"params that are a list", "{" + head + ", \"name\": \"x\", \"params\": []}",
       "damaged preset: member \"params\" is not an object"},
      {"a value with two tags", preset_json("x", R"("mix": {"f32": 0.1, "i32": 1})"),
       "damaged preset: the value of parameter \"mix\" is not a tagged value"},
      {"an unknown tag", preset_json("x", R"("mix": {"f64": 0.1})"),
       "damaged preset: the value of parameter \"mix\" is not a tagged value"},
      {"an i32 that is a fraction", preset_json("x", R"("os": {"i32": 1.5})"),
       "damaged preset: the value of parameter \"os\" is not a tagged value"},
      {"an i32 past 32 bits", preset_json("x", R"("os": {"i32": 2147483648})"),
       "damaged preset: the value of parameter \"os\" is not a tagged value"},
      {"a bool given as a number", preset_json("x", R"("lmem": {"bool": 1})"),
       "damaged preset: the value of parameter \"lmem\" is not a tagged value"},
      {"another format tag", R"({"format": "other", "format_version": 1, "plugin": "example.zelk.fusko", )"
                             R"("name": "x", "params": {}})",
       "this is not a ZELK preset"},
      {"another plug-in", R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.other", )"
                          R"("name": "x", "params": {}})",
       "this preset belongs to another plugin (example.zelk.other)"},
      {"the plug-in id compared byte for byte", R"({"format": "zelk-preset", "format_version": 1, )"
                                                R"("plugin": "Example.zelk.fusko", "name": "x", "params": {}})",
       "this preset belongs to another plugin (Example.zelk.fusko)"},
      {"format_version 2", R"({"format": "zelk-preset", "format_version": 2, "plugin": "example.zelk.fusko", )"
                           R"("name": "x", "params": {}})",
       "this preset is from a newer version of the plugin"},
      {"the format is checked before the plug-in and the version",
       R"({"format": "other", "format_version": 9, "plugin": "x", "name": "x", "params": {}})",
       "this is not a ZELK preset"},
      {"the plug-in is checked before the version",
       R"({"format": "zelk-preset", "format_version": 9, "plugin": "x", "name": "x", "params": {}})",
       "this preset belongs to another plugin (x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const auto r = load_preset_text(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else if (c.prefix)
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PresetFile, MissingCategoryAndNoteReadAsEmpty) {
  const auto r = load_preset_text(R"({"format": "zelk-preset", "format_version": 1, "plugin": "example.zelk.fusko",)"
                                  R"( "name": "Warm", "params": {"mix": {"f32": 0.25}}, "category": "Keys"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().name, "Warm");
  EXPECT_EQ(r.value().category, "Keys");
  EXPECT_EQ(r.value().note, "");
  EXPECT_EQ(r.value().params.at("mix"), nlohmann::json({{"f32", 0.25}}));
}

}  // namespace
}  // namespace fusko::editor
