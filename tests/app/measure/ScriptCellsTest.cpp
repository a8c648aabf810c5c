// User scripts on real LuaJIT: what each class presents, the result kinds, the sandbox, and the
// cells and caches of the measurement list.
#include "LayerFixture.h"

#include "app/measure/list/LuaSandbox.h"
#include "app/measure/list/ScriptBridge.h"
#include "app/measure/list/ScriptCells.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/TextObject.h"

#include <QDir>

#include <cmath>
#include <functional>

namespace {

class ScriptCellsTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
  }

 public:
  template <class T>
  T* Add(std::unique_ptr<T> o) {
    o->complete = true;
    return static_cast<T*>(layer_->AppendObject(std::move(o)));
  }
  Rect* AddRect(uint32_t subtype, QPoint a, QPoint b) {
    auto r = std::make_unique<Rect>(subtype, a);
    r->rect = MRect{a.x(), a.y(), b.x(), b.y()};
    return Add(std::move(r));
  }
  Poly* AddPoly(uint32_t kind, std::vector<QPoint> pts) {
    auto p = std::make_unique<Poly>(kind, pts.empty() ? QPoint() : pts[0], false);
    p->points = std::move(pts);
    p->RecomputeBounds();
    p->Refit();
    return Add(std::move(p));
  }

 protected:
  LuaResult Run(const Mobj* o, const std::string& body) {
    const std::string code = "function main(o, info)\n" + body + "\nend";
    return RunLuaMeasureScript(&o, 1, code);
  }
  double Number(const Mobj* o, const std::string& expr) {
    LuaResult r = Run(o, "return " + expr);
    EXPECT_EQ(r.kind, LuaResult::Kind::Number) << expr << " gave " << r.text;
    return r.number;
  }
  // 2 image pixels per millimetre.
  void Calibrate() {
    set_->resolution = 2000;
    currentLengthUnit = 3;
  }
  ScriptObjectDefinition& AddScript(MeasureType type, const ListColumnRef& column, const std::string& body,
                                    MeasureValueType kind = MV_REAL) {
    if (!scriptObjectList) scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    ScriptObjectDefinition s;
    s.guid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + scriptObjectList->size());
    s.valueType = kind;
    s.drawType = type;
    s.code = "function main(o, info)\n" + body + "\nend";
    if (column.IsUser()) s.column = column.guid;
    else s.columnId = column.id;
    scriptObjectList->push_back(s);
    return scriptObjectList->back();
  }
  ListColumnRef UserColumn() {
    if (!columnTypeList) columnTypeList = std::make_unique<std::vector<ColumnTypeDefinition>>();
    columnTypeList->push_back({"11111111-2222-4333-8444-555555555555", u"Mine"});
    return ListColumnRef{0, "11111111-2222-4333-8444-555555555555"};
  }
  CLayer* layer_ = nullptr;
};

TEST_F(ScriptCellsTest, FieldsOfEachClassMatchTheGetters) {
  struct Case {
    const char* name;
    std::function<Mobj*(ScriptCellsTest&)> make;
    const char* field;
    std::function<bool(const Mobj&, double&)> getter;
  };
  const auto perimeter = [](const Mobj& o, double& v) { return o.GetPerimeter(v); };
  const auto area = [](const Mobj& o, double& v) { return o.GetArea(v); };
  const std::vector<Case> cases = {
      {"line length", [](ScriptCellsTest& t) { return t.AddRect(kLine, {0, 0}, {30, 40}); }, "o[1].length", perimeter},
      {"rect area", [](ScriptCellsTest& t) { return t.AddRect(kRect2, {0, 0}, {30, 40}); }, "o[1].area", area},
      {"rect width", [](ScriptCellsTest& t) { return t.AddRect(kRect2, {0, 0}, {30, 40}); }, "o[1].width",
       [](const Mobj& o, double& v) { return v = 30 / o.PixelsPerUnit(), true; }},
      {"ellipse eccentricity", [](ScriptCellsTest& t) { return t.AddRect(kEllipse2P, {0, 0}, {60, 20}); },
       "o[1].eccentricity", [](const Mobj& o, double& v) { return o.GetEccentricity(v); }},
      {"ellipse semi-axis", [](ScriptCellsTest& t) { return t.AddRect(kEllipse2P, {0, 0}, {60, 20}); }, "o[1].radius[1]",
       [](const Mobj& o, double& v) { double b = 0; return o.GetRadiusPair(v, b); }},
      {"polygon area", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].area", area},
      {"polygon second segment", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].segmentlength[2]", [](const Mobj& o, double& v) { return o.GetSegmentLength(1, v); }},
      {"polygon centre y", [](ScriptCellsTest& t) { return t.AddPoly(kPolyPolygon, {{0, 0}, {40, 0}, {40, 30}}); },
       "o[1].center[2]", [](const Mobj& o, double& v) { QPointF c; return o.GetCenter(c) && (v = c.y(), true); }},
      {"multi-line length", [](ScriptCellsTest& t) { return t.AddPoly(kPolyLineMulti, {{0, 0}, {30, 40}, {30, 80}}); },
       "o[1].length", perimeter},
      {"curve2 segment deviation", [](ScriptCellsTest& t) { return t.AddPoly(kPolyCurve2, {{0, 0}, {30, 40}, {30, 90}}); },
       "o[1].lengthdeviation", [](const Mobj& o, double& v) { return o.GetSegmentLengthDeviation(v); }},
      {"angle", [](ScriptCellsTest& t) {
         auto a = std::make_unique<Angle>(QPoint(10, 0), Angle::kThreePoint);
         a->points[0] = {10, 0}, a->points[1] = {0, 0}, a->points[2] = {0, 10}, a->pointCount = 3;
         return t.Add(std::move(a));
       }, "o[1].angle", [](const Mobj& o, double& v) { return o.GetAngle(v); }},
  };
  for (bool calibrated : {false, true}) {
    for (const Case& c : cases) {
      set_->resolution = 0, currentLengthUnit = 0;
      if (calibrated) Calibrate();
      Mobj* o = c.make(*this);
      double expected = 0;
      ASSERT_TRUE(c.getter(*o, expected)) << c.name;
      EXPECT_NEAR(Number(o, c.field), expected, 1e-9) << c.name << (calibrated ? " calibrated" : "");
    }
  }
  // Points stay in image pixels; the info table names the unit and the resolution.
  Rect* line = AddRect(kLine, {3, 4}, {30, 40});
  EXPECT_EQ(Number(line, "o[1].pt[2].x"), 30);
  EXPECT_EQ(Number(line, "info.resolution"), 2000);
  EXPECT_EQ(Run(line, "return info.unitabbr").text, "mm");
  set_->resolution = 0, currentLengthUnit = 0;
  EXPECT_EQ(Number(line, "o[1].pt[2].x"), 30);
  EXPECT_EQ(Number(line, "info.resolution"), 0);
  EXPECT_NEAR(Number(line, "o[1].length"), std::hypot(27, 36), 1e-9);
}

TEST_F(ScriptCellsTest, ResultKindsAndFailures) {
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  struct Case {
    const char* body;
    LuaResult::Kind kind;
    double number;
    const char* text;  // prefix of the text
  };
  const Case cases[] = {
      {"return '3.5'", LuaResult::Kind::Number, 3.5, ""},
      {"return 'abc'", LuaResult::Kind::String, 0, "abc"},
      {"return true", LuaResult::Kind::Bool, 0, ""},
      {"return {}", LuaResult::Kind::None, 0, ""},
      {"error('broken here')", LuaResult::Kind::String, 0, "[string \"function main(o, info)...\"]:2: broken here"},
  };
  for (const Case& c : cases) {
    LuaResult r = Run(line, c.body);
    EXPECT_EQ(r.kind, c.kind) << c.body;
    EXPECT_EQ(r.number, c.number) << c.body;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << c.body << ": " << r.text;
  }
  // Objects that cannot present themselves spoil the whole run.
  Poly* two = AddPoly(kPolyPolygon, {{0, 0}, {10, 0}});
  EXPECT_EQ(Run(two, "return 1").kind, LuaResult::Kind::None);
  // A text shows its name and nothing else.
  auto text = std::make_unique<Text>(QPoint(5, 5));
  text->SetName("Label");
  Text* t = Add(std::move(text));
  EXPECT_EQ(Run(t, "local k = {} for n in pairs(o[1]) do k[#k + 1] = n end table.sort(k) return table.concat(k, ',')").text,
            "name");
  EXPECT_EQ(Run(t, "return o[1].name").text, "Label");
}

TEST_F(ScriptCellsTest, SandboxStopsWhatScriptsMayNotDo) {
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  const QString marker = QDir(dir_.path()).filePath("ran");
  // Every outside door is closed: each global is absent.
  for (const char* name : {"os", "io", "require", "load", "loadstring", "dofile", "loadfile", "ffi", "jit", "package", "debug"})
    EXPECT_EQ(Run(line, std::string("return type(") + name + ")").text, "nil") << name;
  struct Case {
    std::string body;
    const char* message;  // part of the error text the cell shows
  };
  const Case cases[] = {
      {"os.execute('touch " + marker.toStdString() + "')", "global 'os'"},
      {"io.open('" + marker.toStdString() + "', 'w')", "global 'io'"},
      {"require('ffi')", "global 'require'"},
      {"while true do end", "instruction limit reached"},
      {"local s = string.rep('x', 2^30) return #s", "not enough memory"},
  };
  for (const Case& c : cases) {
    LuaResult r = Run(line, c.body);
    EXPECT_EQ(r.kind, LuaResult::Kind::String) << c.body;
    EXPECT_NE(r.text.find(c.message), std::string::npos) << c.body << ": " << r.text;
  }
  EXPECT_FALSE(QFile::exists(marker));
  // A script that does not compile, or raises before main, shows Lua's message.
  const Mobj* one[1] = {line};
  EXPECT_EQ(RunLuaMeasureScript(one, 1, "function main( return 1 end").text.rfind("[string \"function main( return 1 end\"]:1:", 0), 0u);
  EXPECT_NE(RunLuaMeasureScript(one, 1, "error('at load')").text.find("at load"), std::string::npos);
  // Precompiled chunks are refused before they run; the editor's check says why.
  const std::string bytecode = std::string("\x1bLJ\x02\x00", 5) + "garbage";
  EXPECT_NE(RunLuaMeasureScript(one, 1, bytecode).text.find("wrong mode"), std::string::npos);
  EXPECT_NE(luabox::CompileError(bytecode).find("wrong mode"), std::string::npos);
  EXPECT_NE(luabox::CompileError("function main( return end").find("[string"), std::string::npos);
  EXPECT_EQ(luabox::CompileError("function main() return 1 end"), "");
  // The program goes on: the next script runs normally.
  EXPECT_EQ(Number(line, "1 + 1"), 2);
}

TEST_F(ScriptCellsTest, CellsAndCaches) {
  const ListColumnRef mine = UserColumn();
  Rect* line = AddRect(kLine, {0, 0}, {30, 40});
  // No script for the line's type: the cell is left alone, no "not available".
  AddScript(MT_RECT2, mine, "return 7");
  std::u16string cell;
  EXPECT_FALSE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_TRUE(cell.empty());

  // The first of two scripts for one type and column serves both the cell and the number.
  AddScript(MT_LINE, mine, "return o[1].length * 2");
  AddScript(MT_LINE, mine, "return 1");
  const long before = LuaScriptRunCount();
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_EQ(cell, u"100.00");
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  double v = 0;
  EXPECT_TRUE(GetScriptNumber(*line, mine, v, true));
  EXPECT_EQ(v, 100);
  EXPECT_EQ(LuaScriptRunCount() - before, 1);  // repaints use the cache
  // A move drops the cache: the next request runs the script on the new geometry.
  line->MoveHandle(2, 60, 80, kEditForced);
  ASSERT_TRUE(FormatScriptCell(*line, mine, cell, true));
  EXPECT_EQ(cell, u"200.00");
  EXPECT_EQ(LuaScriptRunCount() - before, 2);

  // An object still being drawn shows "not available" and gives no number.
  Rect* drawing = AddRect(kLine, {0, 0}, {10, 0});
  drawing->complete = false;
  ASSERT_TRUE(FormatScriptCell(*drawing, mine, cell, false));
  EXPECT_EQ(QString::fromStdU16String(cell), LoText("ids_na"));
  EXPECT_FALSE(GetScriptNumber(*drawing, mine, v, false));

  // A text result is shown but is no number; an error shows its message in the cell.
  Rect* box = AddRect(kRect2, {0, 0}, {10, 10});
  (*scriptObjectList)[0].code = "function main() return 'wide' end";
  EXPECT_FALSE(GetScriptNumber(*box, mine, v, false));
  ASSERT_TRUE(FormatScriptCell(*box, mine, cell, true));
  EXPECT_EQ(cell, u"wide");
  (*scriptObjectList)[0].code = "function main() while true do end end";
  ASSERT_TRUE(FormatScriptCell(*box, mine, cell, false));
  EXPECT_NE(QString::fromStdU16String(cell).indexOf("instruction limit"), -1);
}

TEST_F(ScriptCellsTest, RowScriptSkipsTextsAndArrows) {
  ScriptObjectDefinition row;
  row.code = "function main(o) return #o end";
  std::u16string cell;
  EXPECT_FALSE(EvaluateRowScript(*layer_, cell, row));
  Add(std::make_unique<Text>(QPoint(1, 1)));
  AddRect(kArrow, {0, 0}, {10, 10});
  EXPECT_FALSE(EvaluateRowScript(*layer_, cell, row));
  EXPECT_TRUE(cell.empty());
  AddRect(kLine, {0, 0}, {10, 10});
  AddRect(kLine, {0, 0}, {20, 10});
  ASSERT_TRUE(EvaluateRowScript(*layer_, cell, row));
  EXPECT_EQ(cell, u"2.00");
}

}  // namespace
