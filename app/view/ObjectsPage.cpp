/*
 * Shows the default look of measurement objects in a property grid and writes the edited values
 * back to the settings. ObjpBuilder adds each property to the grid together with an ObjectsPageRow
 * that says where the value lives, its range and its reset value. Edits and OnDefaults change just
 * the grid; Apply then walks the rows, stores their values and saves. Rows of built-in groups
 * point straight into measureDefaults, while rows of user types hold an index into
 * measureTypeList. The rows also hold raw pointers to the grid's properties, so both must be
 * rebuilt together, as BuildGrid does.
 */
#include "app/view/ObjectsPage.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/objects/Formatting.h"
#include "app/measure/objects/NamePrefixes.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/view/PropertyGrid.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>

// One row of the page: what it edits and how it is clamped and reset.
struct ObjectsPageRow {
  // The kind decides how Apply and OnDefaults treat the row and which property class they cast to.
  // The casts are unchecked, so a row's kind must match the property made for it.
  enum class Kind { Labels, TypeLabels, Position, Int, Colour, Style, Arrow, Flag, Choice, Font, Prefix };
  Kind kind = Kind::Int;
  // Not owned; the property belongs to its group in the grid.
  CGridProperty* prop = nullptr;
  // Label rows point at a 64-bit mask and font rows at a LOGFONTW, and neither goes through
  // ObjpRead or ObjpWrite. It stays null for prefix rows and for the rows of user types.
  void* target = nullptr;  // int32_t / uint32_t (4 bytes) or uint8_t (1 byte)
  int bytes = 4;
  int lo = 0, hi = 0;
  // Values above `hi` taken as unsigned, so negatives too, become `hi` (no lower clamp).
  bool asUnsigned = false;
  // What OnDefaults puts into number, style, arrow, choice and flag rows; flags use 0 or 1.
  int factory = 0;
  // The colour OnDefaults returns a colour row to.
  COLORREF automatic = 0;
  // Label rows of built-in groups.
  int shapeKind = -1;
  const char* labelKey = nullptr;
  // Bit n stands for label item n.
  uint64_t factoryMask = 0;
  // Runs parallel to the first options of the property; script options come after them and are
  // found by key instead.
  std::vector<int> items;  // the label item of each standard option
  int prefix = 0;
  // An index into measureTypeList, or -1 for built-in groups. Apply uses the sign to split its two
  // passes.
  int type = -1;  // user measurement type
};

class CPropPage::PageGrid : public CPropertyGrid {
 public:
  explicit PageGrid(CPropPage* page) : CPropertyGrid(page), page_(page) {}
  // Sets the page's flag, which Apply clears again once it has succeeded.
  void OnPropertyChanged(CGridProperty*) override { page_->modified_ = true; }

 private:
  CPropPage* page_;
};

namespace {

// A one-byte value is widened without a sign, so 255 reads as 255. The copy lets one function
// serve both signed and unsigned four-byte fields.
int32_t ObjpRead(const ObjectsPageRow& r) {
  if (r.bytes == 1) return *static_cast<const uint8_t*>(r.target);
  int32_t v = 0;
  std::memcpy(&v, r.target, 4);
  return v;
}

void ObjpWrite(const ObjectsPageRow& r, int32_t v) {
  if (r.bytes == 1) *static_cast<uint8_t*>(r.target) = uint8_t(v);
  else std::memcpy(r.target, &v, 4);
}

// With a range of 25 to 400 taken as unsigned, 500 and -1 both become 400 while 10 passes through.
// Without that switch, 10 would become 25 and so would -1.
int32_t ObjpClamp(const ObjectsPageRow& r, int32_t v) {
  if (r.asUnsigned) return uint32_t(v) > uint32_t(r.hi) ? r.hi : v;
  return std::clamp(v, r.lo, r.hi);
}

// A script can be offered as a label when it names a built-in column by id or a user column type
// that is still defined.
bool ObjpScriptHasColumn(const ScriptObjectDefinition& s) { return s.columnId != 0 || FindColumnType(s.column); }

// The user column's name wins over the built-in header text, and the result is empty when neither
// is found.
QString ObjpScriptCaption(const ScriptObjectDefinition& s) {
  if (const ColumnTypeDefinition* c = FindColumnType(s.column)) return QString::fromStdU16String(c->name);
  if (const char* key = ListHeaderKey(s.columnId)) return LoText(key);
  return {};
}

// A non-empty entry in labelItemNames replaces the standard text for items 0 to 23; an item
// without a key gives an empty string.
QString ObjpLabelItemText(int item) {
  if (item >= 0 && item < 24 && !labelItemNames[item].isEmpty()) return labelItemNames[item];
  const char* key = LabelItemKey(item);
  return key ? LoText(key) : QString();
}

// A script that is not in the list counts as switched off.
bool ObjpItemEnabled(const std::vector<LabelItemSetting>& items, const std::string& guid) {
  return std::any_of(items.begin(), items.end(), [&](const LabelItemSetting& i) { return i.guid == guid && i.enable; });
}

// Also gives null when scriptObjectList is missing, so callers that get an entry may use that list
// without a check of their own. The pointer leads into labelDefaultsList and must not be kept
// across changes to it.
LabelDefaults* ObjpLabelEntry(const char* key) {
  if (!labelDefaultsList || !scriptObjectList || !key) return nullptr;
  for (LabelDefaults& d : *labelDefaultsList)
    if (d.type == key) return &d;
  return nullptr;
}

bool ObjpServes(const LabelDefaults& e, MeasureType t) {
  return std::find(e.measureTypes.begin(), e.measureTypes.end(), t) != e.measureTypes.end();
}

// An unknown name falls back to the first group, so the reference is valid but a mistyped name
// silently takes over that group's values.
const MeasureGroupInfo& ObjpGroupInfo(const char* group) {
  for (const MeasureGroupInfo& g : kMeasureGroups)
    if (std::strcmp(g.group, group) == 0) return g;
  return kMeasureGroups[0];
}

QString ObjpPair(const char* a, const char* b) { return QStringLiteral("%1 (%2)").arg(LoText(a), LoText(b)); }

// Adds the rows of the group table, group by group, in order.
class ObjpBuilder {
 public:
  ObjpBuilder(CPropertyGrid& grid, std::vector<ObjectsPageRow>& rows) : grid_(grid), rows_(rows) {}

  // Finishes the previous group first and restarts the row count; it must be called before rows
  // are added, since Add uses group_ unchecked.
  void Group(const QString& caption) {
    Flush();
    group_ = std::make_unique<CGridProperty>(caption);
    ++groupIndex_;
    rowIndex_ = 0;
  }
  // Moving the group into the grid leaves group_ null, so a second call does nothing. The
  // properties themselves stay where they are in memory, which keeps the rows' pointers good.
  void Flush() {
    if (group_) {
      group_->Expand(false);
      grid_.AddProperty(std::move(group_));
    }
  }

  // Offers the standard label items first, ticked from the mask, and then the scripts that serve
  // this group's measurement types. Apply and OnDefaults rely on that order to tell the two parts
  // apart.
  void Labels(const char* groupName, uint64_t& mask) {
    const MeasureGroupInfo& info = ObjpGroupInfo(groupName);
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Labels;
    r.target = &mask;
    r.shapeKind = info.shapeKind;
    r.labelKey = info.labelKey;
    // The ellipse's rows reset to item 9, not its factory item 5.
    r.factoryMask = std::strcmp(groupName, "ELLIPSE") == 0 ? 0x200 : info.labelMix;
    auto p = std::make_unique<CGridLabelProperty>(LoText("ids_labeltype"), Data());
    // An item is recorded only when its option was accepted, so option i and r.items[i] stay in
    // step.
    for (int item : GetLabelItemSet(r.shapeKind))
      if (p->AddOption(ObjpLabelItemText(item))) {
        // Items from 64 up have no bit in the mask and start unticked; the test also keeps the
        // shift within its legal range. A mask of 0x200 ticks item 9.
        p->AddItem(item < 64 && (mask >> item) & 1);
        r.items.push_back(item);
      }
    // The conditions must stay the same as in Apply, which collects these scripts again by guid.
    // HasKey keeps a guid that occurs twice from being offered twice.
    if (const LabelDefaults* e = ObjpLabelEntry(r.labelKey))
      for (const ScriptObjectDefinition& s : *scriptObjectList)
        if (s.drawType != MT_NONE && ObjpServes(*e, s.drawType) && ObjpScriptHasColumn(s) && !p->HasKey(s.guid) &&
            p->AddOption(ObjpScriptCaption(s)))
          p->AddItem(ObjpItemEnabled(e->labelItems, s.guid), s.guid);
    p->Reload();
    Add(std::move(p), std::move(r));
  }

  // Here the ticks come from the type's own labelItems by key rather than from a mask, so r.items
  // stays empty. Item 11 is offered under the key "name", ahead of the scripts tied to this type's
  // guid.
  void TypeLabels(int type, const MeasureTypeDefinition& t) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::TypeLabels;
    r.type = type;
    auto p = std::make_unique<CGridLabelProperty>(LoText("ids_labeltype"), Data());
    p->AddOption(ObjpLabelItemText(11));
    p->AddItem(ObjpItemEnabled(t.labelItems, "name"), "name");
    if (scriptObjectList)
      for (const ScriptObjectDefinition& s : *scriptObjectList)
        if (!s.measureType.empty() && s.measureType == t.guid && ObjpScriptHasColumn(s) && !p->HasKey(s.guid) &&
            p->AddOption(ObjpScriptCaption(s)))
          p->AddItem(ObjpItemEnabled(t.labelItems, s.guid), s.guid);
    p->Reload();
    Add(std::move(p), std::move(r));
  }

  // The stored byte is the option index, 0 or 1.
  void Position(uint8_t& value) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Position;
    r.target = &value;
    r.bytes = 1;
    auto p = std::make_unique<CGridComboProperty>(LoText("ids_labelpos"), Data());
    p->AddOption(LoText("ids_default"));
    p->AddOption(LoText("ids_sheet7"));
    p->AllowEdit(false);
    p->SetValue(int(value));
    Add(std::move(p), std::move(r));
  }

  // The range is given to the spin control and also kept in the row, because Apply clamps the
  // value again.
  void Int(const QString& name, int32_t& value, int lo, int hi, int factory, bool asUnsigned = false) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Int;
    r.target = &value;
    r.lo = lo;
    r.hi = hi;
    r.factory = factory;
    r.asUnsigned = asUnsigned;
    auto p = std::make_unique<CGridProperty>(name, QVariant(int(value)), Data());
    p->EnableSpinControl(lo, hi);
    Add(std::move(p), std::move(r));
  }
  void Width(LOGPEN& pen) { Int(LoText("ids_linewidth"), pen.lopnWidth.x, 0, 8, 0); }

  // The same automatic colour goes to the property and to the row, where OnDefaults picks it up.
  void Colour(const QString& name, COLORREF& value, COLORREF automatic) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Colour;
    r.target = &value;
    r.automatic = automatic;
    Add(std::make_unique<CGridColorProperty>(name, value, automatic, Data()), std::move(r));
  }
  void PenColour(LOGPEN& pen, COLORREF automatic) { Colour(LoText("ids_linecolor"), pen.lopnColor, automatic); }

  void Style(const QString& name, uint32_t& value, int factory) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Style;
    r.target = &value;
    r.lo = 0;
    r.hi = 4;
    r.factory = factory;
    Add(std::make_unique<CGridLineStyleProperty>(name, int(value), Data()), std::move(r));
  }
  void PenStyle(LOGPEN& pen) { Style(LoText("ids_linestyle"), pen.lopnStyle, 0); }
  // Width, colour and style of a group's pen (the automatic colour: its factory pen colour).
  void Pen(const char* groupName, LOGPEN& pen) {
    Width(pen);
    PenColour(pen, ObjpGroupInfo(groupName).pen);
    PenStyle(pen);
  }

  // The target is untyped because arrow fields differ in size: four bytes for the lines, one for
  // ANGLE4P. `bytes` must match the field, or ObjpWrite would overwrite its neighbours. The lower
  // limit and the reset value stay 0.
  void Arrow(const QString& name, int mode, void* value, int bytes, int hi, bool asUnsigned) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Arrow;
    r.target = value;
    r.bytes = bytes;
    r.hi = hi;
    r.asUnsigned = asUnsigned;
    Add(std::make_unique<CGridArrowProperty>(mode, name, ObjpRead(r), Data()), std::move(r));
  }

  // The reset value is reduced to 0 or 1, whatever non-zero number the defaults hold.
  void Flag(const char* key, int32_t& value, int32_t factory) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Flag;
    r.target = &value;
    r.factory = factory != 0;
    Add(std::make_unique<CGridProperty>(LoText(key), QVariant(value != 0), Data()), std::move(r));
  }

  // The switch resets to the plain defaults, while the colour resets to a fixed light grey.
  void Fill(FilledShapeDefaults& f, const FilledShapeDefaults& plain) {
    Flag("ids_fill", f.bBrush, plain.bBrush);
    Colour(LoText("ids_fillcolor"), f.logbrush.lbColor, 0xC0C0C0);
  }

  void Aux(const char* groupName, AuxLineDefaults& a) {
    Flag("ids_mline", a.blogpenx, 1);
    Int(LoText("ids_mlinewidth"), a.logpenx.lopnWidth.x, 0, 8, 0);
    Colour(LoText("ids_mlinecolor"), a.logpenx.lopnColor, ObjpGroupInfo(groupName).pen);
    Style(LoText("ids_mlinestyle"), a.logpenx.lopnStyle, 2);
  }

  // The option's index is the stored value, so the order of `options` must not change, and `hi`
  // has to be the index of the last one.
  void Choice(const char* key, const QStringList& options, int32_t& value, int lo, int hi, bool asUnsigned, int factory) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Choice;
    r.target = &value;
    r.lo = lo;
    r.hi = hi;
    r.asUnsigned = asUnsigned;
    r.factory = factory;
    auto p = std::make_unique<CGridComboProperty>(LoText(key), Data());
    for (const QString& o : options) p->AddOption(o);
    p->AllowEdit(false);
    p->SetValue(int(value));
    Add(std::move(p), std::move(r));
  }

  void Font(LOGFONTW& font) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Font;
    r.target = &font;
    Add(std::make_unique<CGridFontProperty>(LoText("ids_font"), font, Data()), std::move(r));
  }

  // There is no target: the text is read and set by prefix number through GetNamePrefix and
  // SetNamePrefix.
  void Prefix(int n) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Prefix;
    r.prefix = n;
    Add(std::make_unique<CGridProperty>(LoText("ids_namepre"), QVariant(GetNamePrefix(n)), Data()), std::move(r));
  }

  // A flag without a target. Its type of 0 or more makes Apply's first pass skip it, where
  // ObjpWrite would otherwise write through a null pointer; the second pass stores it in the type.
  void SubLabel(int type, bool on) {
    ObjectsPageRow r;
    r.kind = ObjectsPageRow::Kind::Flag;
    r.type = type;
    r.factory = 1;
    Add(std::make_unique<CGridProperty>(LoText("ids_showsublabel"), QVariant(on), Data()), std::move(r));
  }

 private:
  // Gives group 2, row 3 the number 2 * 64 + 3 = 131. The numbers stay distinct as long as a group
  // has at most 64 rows.
  uint32_t Data() const { return MakePropertyData(0, uint32_t(groupIndex_ * 64 + rowIndex_)); }
  // The raw pointer is taken before ownership moves to the group. The row count goes up last, so
  // the Data() call made for this property saw its own index.
  void Add(std::unique_ptr<CGridProperty> p, ObjectsPageRow r) {
    r.prop = p.get();
    group_->AddSubItem(std::move(p));
    rows_.push_back(std::move(r));
    ++rowIndex_;
  }

  CPropertyGrid& grid_;
  std::vector<ObjectsPageRow>& rows_;
  std::unique_ptr<CGridProperty> group_;
  int groupIndex_ = -1, rowIndex_ = 0;
};

// The group table of the page.
void BuildObjectsPageGroups(ObjpBuilder& b) {
  // A reference to the live settings, since the rows keep the addresses of its members until the
  // page is applied.
  MeasureDefaults& d = measureDefaults;
  // A default-constructed copy that supplies reset values without touching the user's settings.
  static const MeasureDefaults plain{};
  const QString arrowText = LoText("ids_arrow");

  b.Group(LoText("ids_point"));
  b.Labels("POINT", d.POINT.labelMix);
  b.Int(LoText("ids_lsize"), d.POINT.len, 2, 16, plain.POINT.len);
  b.PenColour(d.POINT.logpen, ObjpGroupInfo("POINT").pen);
  b.Prefix(1);

  b.Group(LoText("ids_line"));
  b.Labels("LINE", d.LINE.labelMix);
  b.Position(d.LINE.labelpos);
  b.Pen("LINE", d.LINE.logpen);
  b.Arrow(arrowText + "1", 0, &d.LINE.arrow1, 4, 5, false);
  b.Arrow(arrowText + "2", 0, &d.LINE.arrow2, 4, 5, false);
  b.Flag("ids_showmp", d.LINE.midpoint, plain.LINE.midpoint);
  b.Flag("ids_mline", d.LINE.auxiliary, plain.LINE.auxiliary);
  b.Prefix(3);

  b.Group(LoText("ids_line3p"));
  b.Labels("LINE3P", d.LINE3P.labelMix);
  b.Pen("LINE3P", d.LINE3P.logpen);
  b.Arrow(arrowText, 2, &d.LINE3P.arrow, 4, 2, false);
  b.Prefix(18);

  b.Group(ObjpPair("ids_line", "ids_multicon"));
  b.Labels("LINEMULTI", d.LINEMULTI.labelMix);
  b.Position(d.LINEMULTI.labelpos);
  b.Width(d.LINEMULTI.logpen);
  // A COLORREF keeps red in its lowest byte, so this resets to red instead of the group's pen
  // colour.
  b.PenColour(d.LINEMULTI.logpen, 0x0000FF);
  b.PenStyle(d.LINEMULTI.logpen);
  b.Prefix(24);

  b.Group(LoText("ids_line3"));
  b.Labels("PARALLEL3", d.PARALLEL3.labelMix);
  b.Pen("PARALLEL3", d.PARALLEL3.logpen);
  b.Prefix(25);

  struct AuxGroup {
    const char* caption;
    const char* group;
    AuxLineDefaults* defaults;
    int prefix;
  };
  for (const AuxGroup& g : {AuxGroup{"ids_line2", "PARALLEL", &d.PARALLEL, 7},
                            AuxGroup{"ids_line4", "PARALLEL4", &d.PARALLEL4, 19},
                            AuxGroup{"ids_linea", "PARALLELANY", &d.PARALLELANY, 20},
                            AuxGroup{"ids_vertical", "VERTICAL", &d.VERTICAL, 8},
                            AuxGroup{"ids_verany", "VERTICALANY", &d.VERTICALANY, 26}}) {
    b.Group(LoText(g.caption));
    b.Labels(g.group, g.defaults->labelMix);
    b.Pen(g.group, g.defaults->logpen);
    b.Aux(g.group, *g.defaults);
    // The one group in this table with an extra row is picked out by its address.
    if (g.defaults == &d.PARALLELANY) b.Flag("ids_acum", d.PARALLELANY.cumulative, plain.PARALLELANY.cumulative);
    b.Prefix(g.prefix);
  }

  b.Group(LoText("ids_angle3p"));
  b.Labels("ANGLE", d.ANGLE.labelMix);
  b.Pen("ANGLE", d.ANGLE.logpen);
  b.Flag("ids_amarker", d.ANGLE.Marker, plain.ANGLE.Marker);
  b.Prefix(2);

  b.Group(LoText("ids_angle4p"));
  b.Labels("ANGLE4P", d.ANGLE4P.labelMix);
  b.Pen("ANGLE4P", d.ANGLE4P.logpen);
  // This field is a single byte, hence the size of 1 and the unsigned limit.
  b.Arrow(arrowText, 2, &d.ANGLE4P.arrow, 1, 2, true);
  b.Flag("ids_amarker", d.ANGLE4P.Marker, plain.ANGLE4P.Marker);
  b.Prefix(21);

  b.Group(LoText("ids_rect"));
  b.Labels("RECTANGLE", d.RECTANGLE.labelMix);
  b.Pen("RECTANGLE", d.RECTANGLE.logpen);
  b.Fill(d.RECTANGLE, plain.RECTANGLE);
  b.Flag("ids_markercross", d.RECTANGLE.bCross, plain.RECTANGLE.bCross);
  b.Prefix(4);

  b.Group(LoText("ids_circle"));
  b.Labels("CIRCLE", d.CIRCLE.labelMix);
  b.Position(d.CIRCLE.labelpos);
  b.Pen("CIRCLE", d.CIRCLE.logpen);
  b.Fill(d.CIRCLE, plain.CIRCLE);
  b.Flag("ids_circled", d.CIRCLE.bDiameter, plain.CIRCLE.bDiameter);
  b.Flag("ids_circlec", d.CIRCLE.bCenter, plain.CIRCLE.bCenter);
  b.Prefix(9);

  b.Group(LoText("ids_arc"));
  b.Labels("ARC", d.ARC.labelMix);
  b.Pen("ARC", d.ARC.logpen);
  b.Prefix(10);

  b.Group(LoText("ids_annulus"));
  b.Labels("ANNULUS", d.ANNULUS.labelMix);
  b.Pen("ANNULUS", d.ANNULUS.logpen);
  b.Fill(d.ANNULUS, plain.ANNULUS);
  b.Prefix(11);

  b.Group(LoText("ids_twocircles"));
  b.Labels("TWOCIRCLE", d.TWOCIRCLE.labelMix);
  b.Pen("TWOCIRCLE", d.TWOCIRCLE.logpen);
  b.Fill(d.TWOCIRCLE, plain.TWOCIRCLE);
  b.Prefix(12);

  b.Group(LoText("ids_ellipse"));
  b.Labels("ELLIPSE", d.ELLIPSE.labelMix);
  b.Pen("ELLIPSE", d.ELLIPSE.logpen);
  b.Fill(d.ELLIPSE, plain.ELLIPSE);
  b.Flag("ids_markercross", d.ELLIPSE.bCross, plain.ELLIPSE.bCross);
  b.Prefix(5);

  b.Group(ObjpPair("ids_polygon", "ids_multicon"));
  b.Labels("POLY", d.POLY.labelMix);
  b.Pen("POLY", d.POLY.logpen);
  b.Fill(d.POLY, plain.POLY);
  b.Flag("ids_showcp", d.POLY.bConnectionPoint, plain.POLY.bConnectionPoint);
  b.Prefix(6);

  b.Group(ObjpPair("ids_polygon", "ids_randomcon"));
  b.Labels("POLY2", d.POLY2.labelMix);
  b.Pen("POLY2", d.POLY2.logpen);
  b.Prefix(23);

  b.Group(ObjpPair("ids_curve", "ids_randomcon"));
  b.Labels("CURVE1", d.CURVE1.labelMix);
  b.Pen("CURVE1", d.CURVE1.logpen);
  b.Flag("ids_showcp", d.CURVE1.bConnectionPoint, plain.CURVE1.bConnectionPoint);
  b.Prefix(13);

  b.Group(ObjpPair("ids_curve", "ids_multicon"));
  b.Labels("CURVE2", d.CURVE2.labelMix);
  b.Position(d.CURVE2.labelpos);
  b.Pen("CURVE2", d.CURVE2.logpen);
  b.Flag("ids_showcp", d.CURVE2.bConnectionPoint, plain.CURVE2.bConnectionPoint);
  b.Prefix(22);

  b.Group(LoText("ids_scalebar"));
  ScalebarDefaults& s = d.SCALEBAR;
  // The scale bar keeps a percentage in the pen width, not a width in pixels, so Width with its
  // range of 0 to 8 does not fit here.
  b.Int(QStringLiteral("%1(%)").arg(LoText("ids_linewidth")), s.logpen.lopnWidth.x, 25, 400, 100);
  b.PenColour(s.logpen, 0x0000FF);
  b.Int(QStringLiteral("%1(%)").arg(LoText("ids_fontsize")), s.fontsizePercent, 25, 400, 100, true);
  // The field holds the option index 0 to 2, not a font weight such as 400.
  b.Choice("ids_fontweight",
           {LoText("ids_fontweightnormal"), LoText("ids_fontweightbold"), LoText("ids_fontweightheavy")}, s.fnWeight,
           0, 2, true, 0);
  b.Colour(LoText("ids_textcolor"), s.color, 0x0000FF);
  b.Flag("ids_ltrans", s.bkmode, plain.SCALEBAR.bkmode);
  b.Colour(LoText("ids_lbkclr"), s.bkcolor, 0xFFFFFF);
  b.Flag("ids_mf", s.mag, plain.SCALEBAR.mag);
  QStringList rotations;
  // The stored value is the index of the angle, so 270 degrees is kept as 3.
  for (int angle : {0, 90, 180, 270}) rotations << QString::number(angle) + LoText("ids_anglesym1");
  b.Choice("ids_rotate", rotations, s.rotate, 0, 3, false, 0);
  b.Choice("ids_hsty", {LoText("ids_no"), LoText("ids_yes"), LoText("ids_half")}, s.hstyle, 0, 2, false, 1);

  b.Group(LoText("ids_text"));
  TextDefaults& t = d.TEXT;
  b.Flag("ids_lframe", t.bPen, plain.TEXT.bPen);
  b.Pen("TEXT", t.logpen);
  b.Flag("ids_fill", t.bBrush, plain.TEXT.bBrush);
  b.Colour(LoText("ids_fillcolor"), t.logbrush.lbColor, 0xC0C0C0);
  b.Font(t.logfont);
  b.Colour(LoText("ids_textcolor"), t.color, 0x0000FF);
  b.Choice("ids_textalign", {LoText("ids_textleft"), LoText("ids_toolbarcenter"), LoText("ids_textright")}, t.format, 0,
           2, true, 1);

  b.Group(LoText("ids_arrow"));
  b.Width(d.ARROW.logpen);
  b.PenColour(d.ARROW.logpen, ObjpGroupInfo("ARROW").pen);
  b.Arrow(arrowText, 1, &d.ARROW.arrow, 4, 1, false);

  struct PlainGroup {
    const char* caption;
    const char* group;
    ShapeDefaults* defaults;
    int prefix;
  };
  // These groups share the plain set of rows: labels, pen and name prefix.
  for (const PlainGroup& g : {PlainGroup{"ids_pdegree", "PROFILEDEGREE", &d.PROFILEDEGREE, 14},
                              PlainGroup{"ids_fratio", "FLATNESSRATIO", &d.FLATNESSRATIO, 17},
                              PlainGroup{"ids_ncr", "NCR", &d.NCR, 27},
                              PlainGroup{"ids_chollowness", "CIRCLEHOLLOWNESS", &d.CIRCLEHOLLOWNESS, 15},
                              PlainGroup{"ids_phollowness", "POLYHOLLOWNESS", &d.POLYHOLLOWNESS, 16}}) {
    b.Group(LoText(g.caption));
    b.Labels(g.group, g.defaults->labelMix);
    b.Pen(g.group, g.defaults->logpen);
    b.Prefix(g.prefix);
  }

  // User types go last, one group per type. Their rows keep the position k, so a change to the
  // list calls for a rebuild of the page.
  if (measureTypeList)
    for (size_t k = 0; k < measureTypeList->size(); ++k) {
      const MeasureTypeDefinition& type = (*measureTypeList)[k];
      b.Group(QString::fromStdU16String(type.name));
      b.TypeLabels(int(k), type);
      b.SubLabel(int(k), type.showSubLabel);
    }
  // Without this call the last group would never reach the grid, as the others are handed over
  // when the next one starts.
  b.Flush();
}

// The prefix row: false (with its message) when refused; `changed` set when it took a new text.
bool ApplyObjectsPagePrefix(const ObjectsPageRow& r, QWidget* parent, bool& changed) {
  const QString text = r.prop->GetValue().toString().trimmed();
  // Spaces at the ends do not count. Eight characters are accepted, nine are refused, and so is a
  // text of spaces alone.
  if (text.isEmpty() || text.size() > 8) {
    ui::MessageBox(LoText(text.isEmpty() ? "ids_errnullname" : "ids_nametolong"), ui::Icon::Information,
                   ui::Buttons::Ok, parent);
    return false;
  }
  // An unchanged prefix leaves `changed` and the store alone, which spares a needless redraw.
  if (text == GetNamePrefix(r.prefix)) return true;
  SetNamePrefix(r.prefix, text);
  char name[32];
  std::snprintf(name, sizeof name, "NamePrefix%u", unsigned(r.prefix));
  if (reg::Registry* store = MeasureStore(); store && MeasureKeyOpen()) {
    // A prefix equal to its default is removed from the store instead of written. Number 3 uses
    // the value name "NamePrefix3".
    if (text == DefaultNamePrefix(r.prefix)) store->Delete(reg::Scope::User, MeasureKeyPath(), name);
    else RegWriteString(name, text.toStdU16String().c_str());
  }
  changed = true;
  return true;
}

}  // namespace

CPropPage::CPropPage(QWidget* parent) : CMeasureOptionsPage(parent) {
  setObjectName("IDD_PROP");
  auto* box = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* caption = new QLabel(this);
  caption->setObjectName("label1548");
  top->addWidget(caption, 1);
  auto* defaults = new QPushButton(this);
  defaults->setObjectName("1092");
  top->addWidget(defaults);
  box->addLayout(top);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  box->addWidget(line);
  grid_ = new PageGrid(this);
  grid_->setObjectName("1548");
  box->addWidget(grid_, 1);
  // Called once the label and the button exist with their object names; neither has been given a
  // text here.
  lokyra_dialog(this, "IDD_PROP");
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  BuildGrid();
}

CPropPage::~CPropPage() {
  // The rows point into the grid's properties.
  rows_.clear();
}

CPropertyGrid* CPropPage::Grid() const { return grid_; }

// Finds a property by group and row position; null when the group does not exist.
CGridProperty* CPropPage::Property(int group, int row) const {
  CGridProperty* g = grid_->GetProperty(group);
  return g ? g->GetSubItem(row) : nullptr;
}

// The rows go first because they point at properties that RemoveAll takes out of the grid. The
// values are read afresh from the settings, so edits not yet applied are lost.
void CPropPage::BuildGrid() {
  rows_.clear();
  grid_->RemoveAll();
  ObjpBuilder builder(*grid_, rows_);
  BuildObjectsPageGroups(builder);
  // Gives the names half the visible width, but at least one pixel while the view has no size.
  grid_->setColumnWidth(0, std::max(1, grid_->viewport()->width() / 2));
  grid_->AdjustLayout();
}

// Column names, scripts and user types all feed the rows, so the grid is built anew instead of
// patched.
void CPropPage::OnDefinitionsChanged() { BuildGrid(); }

// Stores the built-in rows first, then the user types, and saves after both. A refused prefix ends
// the first pass at once: rows before it are already in measureDefaults, but the user types and
// the save calls have not been reached.
bool CPropPage::Apply() {
  bool prefixChanged = false;
  for (const ObjectsPageRow& r : rows_) {
    if (r.type >= 0) continue;  // user types after the built-in groups
    CGridProperty* p = r.prop;
    switch (r.kind) {
      case ObjectsPageRow::Kind::Labels: {
        auto* label = static_cast<CGridLabelProperty*>(p);
        uint64_t mask = 0;
        // The mask is rebuilt from zero, so it holds bits just for items that the property offers
        // and that are ticked.
        for (size_t i = 0; i < r.items.size(); ++i)
          if (label->IsTickedByIndex(int(i)) && r.items[i] < 64) mask |= uint64_t(1) << r.items[i];
        FilterLabelMask(mask, r.shapeKind);
        *static_cast<uint64_t*>(r.target) = mask;
        if (LabelDefaults* e = ObjpLabelEntry(r.labelKey)) {
          // The whole list is replaced, so scripts that are no longer offered for this group drop
          // out of it.
          std::vector<LabelItemSetting> items;
          for (const ScriptObjectDefinition& s : *scriptObjectList)
            if (s.drawType != MT_NONE && ObjpServes(*e, s.drawType) && ObjpScriptHasColumn(s) && label->HasKey(s.guid))
              items.push_back({s.guid, label->GetTickedByKey(s.guid) == 1});
          e->labelItems = std::move(items);
        }
        break;
      }
      case ObjectsPageRow::Kind::Position: {
        const int index = static_cast<CGridComboProperty*>(p)->GetValueIndex();
        // Anything but the second option, including no selection, is stored as 0.
        ObjpWrite(r, index == 1 ? 1 : 0);
        break;
      }
      case ObjectsPageRow::Kind::Int:
      case ObjectsPageRow::Kind::Style:
      case ObjectsPageRow::Kind::Arrow: {
        // The clamped number goes back into the property so the grid shows what was stored: a line
        // width of 12 is stored and shown as 8.
        const int32_t v = ObjpClamp(r, p->GetValue().toInt());
        ObjpWrite(r, v);
        p->SetValue(int(v));
        break;
      }
      case ObjectsPageRow::Kind::Choice:
        // An index of -1 would become `hi` in rows taken as unsigned and `lo` in the others.
        ObjpWrite(r, ObjpClamp(r, static_cast<CGridComboProperty*>(p)->GetValueIndex()));
        break;
      case ObjectsPageRow::Kind::Colour:
        *static_cast<COLORREF*>(r.target) = static_cast<CGridColorProperty*>(p)->ChosenColor();
        break;
      case ObjectsPageRow::Kind::Flag: ObjpWrite(r, p->GetValue().toBool() ? 1 : 0); break;
      case ObjectsPageRow::Kind::Font:
        *static_cast<LOGFONTW*>(r.target) = static_cast<CGridFontProperty*>(p)->GetFont();
        break;
      case ObjectsPageRow::Kind::Prefix:
        if (!ApplyObjectsPagePrefix(r, this, prefixChanged)) {
          // Rows before this one may have had their values clamped, so the grid is redrawn on this
          // way out as well.
          grid_->RedrawAll();
          return false;
        }
        break;
      case ObjectsPageRow::Kind::TypeLabels: break;
    }
  }
  grid_->RedrawAll();
  if (measureTypeList)
    for (const ObjectsPageRow& r : rows_) {
      // The index was taken when the grid was built, so it is checked against the list's present
      // size.
      if (r.type < 0 || size_t(r.type) >= measureTypeList->size()) continue;
      MeasureTypeDefinition& t = (*measureTypeList)[size_t(r.type)];
      // User types have just two kinds of row, so whatever is not a flag must be the label row
      // cast below.
      if (r.kind == ObjectsPageRow::Kind::Flag) {
        t.showSubLabel = r.prop->GetValue().toBool();
        continue;
      }
      auto* label = static_cast<CGridLabelProperty*>(r.prop);
      // The "name" item is put first and kept even when unticked.
      std::vector<LabelItemSetting> items{{"name", label->GetTickedByKey("name") == 1}};
      if (scriptObjectList)
        for (const ScriptObjectDefinition& s : *scriptObjectList)
          if (!s.measureType.empty() && s.measureType == t.guid && ObjpScriptHasColumn(s) && label->HasKey(s.guid))
            items.push_back({s.guid, label->GetTickedByKey(s.guid) == 1});
      t.labelItems = std::move(items);
    }
  // OnDefaults leaves a request to reset the last prefix number too. A temporary row and property
  // carry its default text through the same function as the visible prefixes, and `text` has to
  // outlive that call because the row just points at it.
  if (resetHiddenPrefix_) {
    ObjectsPageRow hidden;
    hidden.prefix = kNamePrefixCount - 1;
    CGridProperty text(QString(), QVariant(DefaultNamePrefix(hidden.prefix)), 0);
    hidden.prop = &text;
    ApplyObjectsPagePrefix(hidden, this, prefixChanged);
    resetHiddenPrefix_ = false;
  }
  if (measureTypeList) SaveMeasureTypes();
  SaveLabelDefaults();
  // Existing objects are told and redrawn here just for a changed prefix; redrawing after other
  // changes is left to the sheet.
  if (prefixChanged) {
    NotifyMeasureChanged(16, nullptr, nullptr);
    InvalidateAllLayerSets();
  }
  modified_ = false;
  return true;
}

// Changes the grid alone. The settings keep their values until Apply, so Cancel still discards the
// reset.
void CPropPage::OnDefaults() {
  for (const ObjectsPageRow& r : rows_) {
    CGridProperty* p = r.prop;
    switch (r.kind) {
      case ObjectsPageRow::Kind::Labels: {
        auto* label = static_cast<CGridLabelProperty*>(p);
        // Standard items follow the factory mask: the ellipse's 0x200 leaves item 9 as the single
        // one ticked.
        for (size_t i = 0; i < r.items.size(); ++i)
          label->SetTickedByIndex(int(i), r.items[i] < 64 && (r.factoryMask >> r.items[i]) & 1);
        // Options beyond r.items belong to scripts, which have no factory bit and are all switched
        // on.
        for (int i = int(r.items.size()); i < label->GetOptionCount(); ++i) label->SetTickedByIndex(i, true);
        break;
      }
      case ObjectsPageRow::Kind::TypeLabels: {
        auto* label = static_cast<CGridLabelProperty*>(p);
        for (int i = 0; i < label->GetOptionCount(); ++i) label->SetTickedByIndex(i, true);
        break;
      }
      case ObjectsPageRow::Kind::Position: p->SetValue(0); break;
      case ObjectsPageRow::Kind::Int:
      case ObjectsPageRow::Kind::Style:
      case ObjectsPageRow::Kind::Arrow:
      case ObjectsPageRow::Kind::Choice: p->SetValue(r.factory); break;
      case ObjectsPageRow::Kind::Flag: p->SetValue(r.factory != 0); break;
      case ObjectsPageRow::Kind::Colour: static_cast<CGridColorProperty*>(p)->SetColor(r.automatic); break;
      case ObjectsPageRow::Kind::Font: {
        LOGFONTW f{};
        f.lfHeight = MenuFontHeight();
        f.lfWeight = 400;
        f.lfCharSet = DEFAULT_CHARSET;
        // Copies the full size of lfFaceName, so faceName must be at least that large.
        std::memcpy(f.lfFaceName, measureDefaults.faceName, sizeof f.lfFaceName);
        static_cast<CGridFontProperty*>(p)->SetFont(f);
        break;
      }
      case ObjectsPageRow::Kind::Prefix: p->SetValue(DefaultNamePrefix(r.prefix)); break;
    }
  }
  // Merely noted here, so that this prefix too waits for Apply.
  resetHiddenPrefix_ = true;
  modified_ = true;
  grid_->RedrawAll();
}
