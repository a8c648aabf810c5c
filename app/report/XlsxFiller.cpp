/*
 * Fills a workbook held in memory: field placeholders in the active sheet, then pictures and table
 * rows in the first sheet. FillXlsx works on a copy of the package, and one XlsxBook takes it
 * through loading, filling and saving. Sheets, workbook and drawing are edited as parsed XML
 * trees, and flags record which of them must be written back as parts. Inserting table rows is the
 * far-reaching step, since addresses, ranges, formulas, defined names and drawing anchors that
 * point below the insertion have to move with it. The cell address and formula helpers do that
 * arithmetic on plain strings.
 */
#include "app/report/XlsxFiller.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "app/report/Placeholders.h"

namespace report {

namespace {

constexpr uint32_t kScanRows = 128;
constexpr uint32_t kScanColumns = 26;  // A..Z

struct CellRef {
  uint32_t column = 0, row = 0;  // from 1
};

// Reads one address with optional "$" marks, as in "$AB$12". Letters are base 26 without a zero,
// so "AB" is 1 * 26 + 2 = 28. More than three letters, a missing row or row 0 is refused, and
// `ref` is written on success alone, so a caller's value survives a failure.
bool ParseRef(std::string_view s, CellRef& ref) {
  size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  uint32_t col = 0;
  size_t letters = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
    col = col * 26 + uint32_t(std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 1);
    ++i, ++letters;
  }
  if (letters == 0 || letters > 3) return false;
  if (i < s.size() && s[i] == '$') ++i;
  uint32_t row = 0;
  return i < s.size() && ParseUnsignedExact(s.substr(i), row) && row > 0 && (ref = {col, row}, true);
}

// A cell's address ("AB12") into a buffer, with no string made (cells are addressed by the
// hundred thousand).
const char* RefChars(CellRef r, char (&buf)[24]) {
  // Letters come out last first and are then reversed: column 28 gives "B" from 27 % 26 = 1, then
  // "A" from the remaining 1. Seven letters, ten digits of row and the closing zero take 18
  // characters, so the buffer of 24 holds any value.
  char letters[8];
  int n = 0;
  for (uint32_t c = r.column; c > 0 && n < 7; c = (c - 1) / 26) letters[n++] = char('A' + (c - 1) % 26);
  char* out = buf;
  while (n > 0) *out++ = letters[--n];
  *std::to_chars(out, buf + sizeof buf - 1, r.row).ptr = 0;
  return buf;
}

// The text of every <t> below `n`, in document order; `skipPhonetic` leaves out ruby runs.
void AppendTexts(pugi::xml_node n, std::string& text, bool skipPhonetic) {
  // The parent's name is what tells a phonetic <t> apart, as it sits directly in <rPh>; the walk
  // still goes into that element and merely adds no text.
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "t") == 0) {
      if (!(skipPhonetic && std::strcmp(n.name(), "rPh") == 0)) text += c.text().get();
    }
    AppendTexts(c, text, skipPhonetic);
  }
}

// "A1", "A1:B5" or a space-separated list of them, rows at or below fromRow moved down.
std::string ShiftRanges(const std::string& text, uint32_t fromRow, uint32_t count) {
  // With fromRow 5 and count 2, "A5:B7 D2" becomes "A7:B9 D2". Separators are copied as they
  // stand, and a piece that is no cell address, such as a whole column in "A:C", passes through
  // unchanged. The text before the first digit is kept, so "$" marks survive.
  std::string out;
  size_t i = 0;
  while (i <= text.size()) {
    const size_t end = std::min(text.find_first_of(": ", i), text.size());
    std::string piece = text.substr(i, end - i);
    CellRef r;
    if (ParseRef(piece, r) && r.row >= fromRow) {
      const size_t digits = piece.find_first_of("0123456789");
      piece = piece.substr(0, digits) + std::to_string(r.row + count);
    }
    out += piece;
    if (end < text.size()) out += text[end];
    i = end + 1;
  }
  return out;
}

// A worksheet part and its parsed tree. `rows` holds node handles under their row numbers, so code
// that renumbers or inserts rows outside FindRow must clear `indexed`, or later lookups would give
// the wrong row. `changed` decides whether Save writes the part back.
struct XlsxSheet {
  std::string part, name;
  pugi::xml_document doc;
  bool changed = false;
  // Row number to row element, built when first asked.
  std::map<uint32_t, pugi::xml_node> rows;
  bool indexed = false;
};

// Edits one package through parsed trees. Load must succeed before Fill, because Fill takes
// sheets_[0] and sheets_[active_] without a check; Save and SaveDrawing come last. New pictures,
// their relationships and the removal of the calculation chain go into the package at once, while
// sheet, workbook and drawing edits stay in the trees until saved. The package and the data are
// held by reference and must outlive the book.
class XlsxBook {
 public:
  XlsxBook(office::Package& package, const ReportData& data) : package_(package), data_(data) {}

  FillError Load() {
    const std::string* wb = package_.Find("xl/workbook.xml");
    const std::string* rels = package_.Find("xl/_rels/workbook.xml.rels");
    if (!wb || !rels || !package_.Find("[Content_Types].xml")) return FillError::missingPart;
    pugi::xml_document relsDoc;
    if (!office::ParseXml(*wb, workbook_) || !office::ParseXml(*rels, relsDoc)) return FillError::badXml;
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r : relsDoc.child("Relationships").children("Relationship"))
      targets[r.attribute("Id").as_string()] = office::ResolvePartName("xl/workbook.xml", r.attribute("Target").as_string());
    for (pugi::xml_node s : workbook_.child("workbook").child("sheets").children("sheet")) {
      auto sheet = std::make_unique<XlsxSheet>();
      sheet->name = s.attribute("name").as_string();
      sheet->part = targets[s.attribute("r:id").as_string()];
      const std::string* text = package_.Find(sheet->part);
      if (!text) {
        // While no sheet has been loaded, a failure ends the load instead of being skipped. That
        // makes sheets_[0] the first sheet the workbook lists, which the picture and table steps
        // rely on.
        if (sheets_.empty()) return FillError::missingPart;
        continue;  // not a worksheet part (a chart sheet): nothing of it is touched
      }
      if (!office::ParseXml(*text, sheet->doc) || !sheet->doc.child("worksheet")) {
        if (sheets_.empty()) return FillError::badXml;
        continue;
      }
      sheets_.push_back(std::move(sheet));
    }
    if (sheets_.empty()) return FillError::missingPart;
    const unsigned active =
        workbook_.child("workbook").child("bookViews").child("workbookView").attribute("activeTab").as_uint(0);
    active_ = active < sheets_.size() ? active : 0;
    if (const std::string* sst = package_.Find("xl/sharedStrings.xml")) {
      pugi::xml_document doc;
      if (!office::ParseXml(*sst, doc)) return FillError::badXml;
      // Cells name a shared string by its position, so an entry goes in for each <si>, even one
      // with empty text; leaving one out would shift the later indexes.
      for (pugi::xml_node si : doc.child("sst").children("si")) {
        std::string text;
        AppendTexts(si, text, true);
        shared_.push_back(std::move(text));
      }
    }
    return FillError::none;
  }

  void Fill() {
    const PlaceholderResolver resolver(data_);
    XlsxSheet& active = *sheets_[active_];
    std::string text;
    for (pugi::xml_node row : SheetData(active).children("row"))
      for (pugi::xml_node c : row.children("c")) {
        // Copying and resolving are limited to cells with "{{" in their text, which spares the
        // resolver the bulk of an ordinary sheet.
        if (!TextOf(c, text) || text.find("{{") == std::string::npos) continue;
        if (resolver.Replace(text)) {
          SetValue(c, text);
          active.changed = true;
        }
      }
    // Pictures come before tables for two reasons: a placeholder's box is measured from the
    // template's own rows, and the new anchors are already in the drawing when ShiftSheet moves
    // anchors down. Table data is written after the field pass, so it is not searched for field
    // placeholders.
    InsertPictures(*sheets_[0]);
    if (data_.TotalRows() > 0) ScanRows(*sheets_[0]);
  }

  void Save() {
    for (auto& s : sheets_)
      if (s->changed) package_.Set(s->part, office::XmlText(s->doc));
    if (workbookChanged_) package_.Set("xl/workbook.xml", office::XmlText(workbook_));
  }

 private:
  // A cell's text when it holds one (shared or inline string, no formula).
  bool TextOf(pugi::xml_node c, std::string& text) const {
    // A formula cell is passed over even if its result looks like a token, because SetValue would
    // take the formula away.
    if (c.child("f")) return false;
    const std::string_view type = c.attribute("t").as_string();
    if (type == "s") {
      // A missing or unreadable index becomes the largest unsigned value, which the range check
      // below turns down.
      const unsigned index = c.child("v").text().as_uint(~0u);
      if (index >= shared_.size()) return false;
      text = shared_[index];
      return true;
    }
    if (type == "inlineStr") {
      text.clear();
      AppendTexts(c.child("is"), text, false);
      return true;
    }
    return false;
  }

  // The cell's own value: a number when the whole text reads as one, else its own string.
  // `fresh`: a cell just made, with nothing to take away.
  void SetValue(pugi::xml_node c, const std::string& text, bool fresh = false) const {
    // Writes the text as <v> or as an inline string, so the shared string table is never edited
    // and other cells using the same entry keep their text. The cell's remaining attributes, its
    // style among them, stay. With `fresh` the clearing is skipped, so passing it for a cell that
    // already has a value would leave two values side by side.
    char buf[64];
    std::string_view number;
    const bool isNumber = NumberCellText(text, data_.decimalPoint, buf, number);
    if (!fresh) {
      if (isNumber && ReuseInlineString(c, number)) return;
      c.remove_attribute("t");
      // The formula, value and inline string go; anything else of the cell stays.
      for (pugi::xml_node child = c.first_child(); child;) {
        // The next sibling is taken first, since removing a child ends the walk from it.
        const pugi::xml_node next = child.next_sibling();
        if (IsValueNode(child)) c.remove_child(child);
        child = next;
      }
    }
    if (isNumber) {
      c.append_child("v").text().set(number.data(), number.size());
      return;
    }
    c.append_attribute("t") = "inlineStr";
    pugi::xml_node t = c.append_child("is").append_child("t");
    // Without this attribute, spaces at the ends of the text may be dropped on reading.
    t.append_attribute("xml:space") = "preserve";
    const std::string safe = XmlSafe(text);
    t.text().set(safe.data(), safe.size());
  }

  // A placeholder cell is mostly <c r t="inlineStr"><is><t>token</t></is></c>: its nodes become
  // <c r><v>number</v></c> where they stand, which is what SetValue would build, with no node made.
  static bool ReuseInlineString(pugi::xml_node c, std::string_view number) {
    // Checks the whole shape before touching anything, so that a false return leaves the cell as
    // it was for SetValue's general path. The type must be the last attribute, <is> the last
    // child, and <is> must hold a single <t> with a single plain text node; rich text runs or a
    // CDATA section fail here.
    pugi::xml_node is = c.last_child();
    pugi::xml_attribute type = c.last_attribute();
    if (!is || !type || std::strcmp(type.name(), "t") != 0 || std::strcmp(is.name(), "is") != 0) return false;
    for (pugi::xml_node n = c.first_child(); n != is; n = n.next_sibling())
      if (IsValueNode(n)) return false;
    pugi::xml_node t = is.first_child();
    if (!t || t != is.last_child() || std::strcmp(t.name(), "t") != 0) return false;
    pugi::xml_node data = t.first_child();
    if (!data || data != t.last_child() || data.type() != pugi::node_pcdata) return false;
    c.remove_attribute(type);
    is.set_name("v");
    // The text node has to leave <t> before <t> is removed, because removing a node destroys its
    // children.
    is.insert_move_before(data, t);
    is.remove_child(t);
    data.set_value(number.data(), number.size());
    return true;
  }

  static bool IsValueNode(pugi::xml_node n) {
    const char* name = n.name();
    return n.type() == pugi::node_element && (((name[0] == 'v' || name[0] == 'f') && name[1] == 0) ||
                                              (name[0] == 'i' && name[1] == 's' && name[2] == 0));
  }

  static pugi::xml_node SheetData(XlsxSheet& s) { return s.doc.child("worksheet").child("sheetData"); }

  // Looks a row up by number through the index, building it first when needed. lower_bound yields
  // the first row at or after the number, so with rows 3 and 9 a new row 5 goes in before 9 and
  // the rows stay ascending. The new node is added to the index too, which saves a rebuild.
  // Without `create`, a missing row gives a null node.
  static pugi::xml_node FindRow(XlsxSheet& s, uint32_t row, bool create) {
    if (!s.indexed) {
      s.rows.clear();
      for (pugi::xml_node r : SheetData(s).children("row")) s.rows.emplace(r.attribute("r").as_uint(), r);
      s.indexed = true;
    }
    auto it = s.rows.lower_bound(row);
    if (it != s.rows.end() && it->first == row) return it->second;
    if (!create) return {};
    pugi::xml_node data = SheetData(s);
    if (!data) data = s.doc.child("worksheet").append_child("sheetData");
    pugi::xml_node r = it != s.rows.end() ? data.insert_child_before("row", it->second) : data.append_child("row");
    r.append_attribute("r") = row;
    s.rows.emplace(row, r);
    return r;
  }

  // Cells stand in column order, so the walk can stop at the first column beyond the wanted one,
  // and that cell is where a new one is inserted. Cells without a readable address are stepped
  // over.
  static pugi::xml_node FindCell(pugi::xml_node row, CellRef ref, bool create) {
    pugi::xml_node before;
    for (pugi::xml_node c : row.children("c")) {
      CellRef at;
      if (!ParseRef(c.attribute("r").as_string(), at)) continue;
      if (at.column == ref.column) return c;
      if (at.column > ref.column) {
        before = c;
        break;
      }
    }
    if (!create) return {};
    pugi::xml_node c = before ? row.insert_child_before("c", before) : row.append_child("c");
    char text[24];
    c.append_attribute("r") = RefChars(ref, text);
    return c;
  }

  // One table row from `column` on. The cells of a row stand in column order, so one walk
  // along the row finds or places every cell.
  void WriteRow(XlsxSheet& s, uint32_t column, uint32_t row, const std::vector<std::string>& cells) {
    pugi::xml_node r, cursor;
    static const std::string kEmpty;
    // The header count sets the width: a longer data row is cut, and a shorter one is filled up
    // with empty texts, which also replaces what the template had in those cells. With four
    // headers starting at column 25, Y and Z are written and the other two dropped.
    for (size_t k = 0; k < data_.headers.size(); ++k) {
      const uint32_t col = column + uint32_t(k);
      if (col < 1 || col > kScanColumns) continue;  // no address past Z
      if (!r) {
        r = FindRow(s, row, true);
        cursor = r.child("c");
      }
      CellRef at;
      // The cursor only moves forward. After an insertion it still stands on the later cell, which
      // is compared again for the next column; after a match it is passed here, as its column is
      // now too small.
      while (cursor && (!ParseRef(cursor.attribute("r").as_string(), at) || at.column < col))
        cursor = cursor.next_sibling("c");
      pugi::xml_node c = cursor;
      const bool fresh = !cursor || at.column != col;
      if (fresh) {
        c = cursor ? r.insert_child_before("c", cursor) : r.append_child("c");
        char ref[24];
        c.append_attribute("r") = RefChars({col, row}, ref);
      }
      SetValue(c, k < cells.size() ? cells[k] : kEmpty, fresh);
      s.changed = true;
    }
  }

  // Room for `count` rows at `row`, formatted like it: count - 1 rows inserted there, the
  // template row and everything below moving down.
  void GrowRows(XlsxSheet& s, uint32_t row, uint32_t count) {
    // One row fits into the template row itself, so there is nothing to insert.
    if (count < 2) return;
    const uint32_t d = count - 1;
    ShiftSheet(s, row, d);
    s.indexed = false;
    // For a token in row 10 and four data rows, d is 3: the template row is now row 13, and copies
    // of it become rows 10 to 12. The index must be dropped before this lookup because it still
    // has the old numbers.
    pugi::xml_node moved = FindRow(s, row + d, false);
    for (uint32_t k = 0; k < d; ++k) {
      const uint32_t n = row + k;
      pugi::xml_node fresh;
      if (moved) {
        fresh = SheetData(s).insert_copy_before(moved, moved);
        fresh.attribute("r").set_value(n);
        // The copies keep row height and cell styles, but their addresses must be rewritten and
        // their values, types and formulas removed; otherwise the token or a formula would be
        // repeated in each row.
        for (pugi::xml_node c : fresh.children("c")) {
          CellRef ref;
          ParseRef(c.attribute("r").as_string(), ref);
          char text[24];
          c.attribute("r").set_value(RefChars({ref.column, n}, text));
          c.remove_attribute("t");
          while (pugi::xml_node child = c.first_child()) c.remove_child(child);
        }
      }
    }
    // The copies were put into the tree without going through FindRow, so the index built above
    // lacks them.
    s.indexed = false;
    s.changed = true;
  }

  // Moves the rows from `from` on down by `d` and adjusts what refers to them. It only renumbers,
  // leaving a gap of `d` rows for GrowRows to fill. Formulas are searched in the loaded sheets,
  // where an unqualified reference counts as this sheet's own only inside this sheet. The drawing
  // used is the first sheet's, so `s` has to be that sheet.
  void ShiftSheet(XlsxSheet& s, uint32_t from, uint32_t d) {
    pugi::xml_node ws = s.doc.child("worksheet");
    std::vector<pugi::xml_node> rows;
    for (pugi::xml_node r : ws.child("sheetData").children("row"))
      if (r.attribute("r").as_uint() >= from) rows.push_back(r);
    for (pugi::xml_node r : rows) {
      const uint32_t n = r.attribute("r").as_uint() + d;
      r.attribute("r").set_value(n);
      for (pugi::xml_node c : r.children("c")) {
        CellRef ref;
        char text[24];
        if (ParseRef(c.attribute("r").as_string(), ref)) c.attribute("r").set_value(RefChars({ref.column, n}, text));
      }
    }
    auto shiftAttr = [&](pugi::xml_node n, const char* attr) {
      if (pugi::xml_attribute a = n.attribute(attr)) a.set_value(ShiftRanges(a.as_string(), from, d).c_str());
    };
    shiftAttr(ws.child("dimension"), "ref");
    for (pugi::xml_node m : ws.child("mergeCells").children("mergeCell")) shiftAttr(m, "ref");
    for (pugi::xml_node h : ws.child("hyperlinks").children("hyperlink")) shiftAttr(h, "ref");
    for (pugi::xml_node v : ws.child("dataValidations").children("dataValidation")) shiftAttr(v, "sqref");
    for (pugi::xml_node cf : ws.children("conditionalFormatting")) {
      shiftAttr(cf, "sqref");
      for (pugi::xpath_node f : cf.select_nodes(".//formula"))
        f.node().text().set(ShiftFormulaRows(f.node().text().get(), s.name, true, from, d).c_str());
    }
    // Formulas anywhere in the workbook that point at the moved cells.
    for (auto& other : sheets_) {
      const bool local = other.get() == &s;
      for (pugi::xml_node row : SheetData(*other).children("row"))
        for (pugi::xml_node c : row.children("c")) {
          pugi::xml_node f = c.child("f");
          if (!f) continue;
          const std::string text = f.text().get();
          const std::string shifted = ShiftFormulaRows(text, s.name, local, from, d);
          if (shifted != text) f.text().set(shifted.c_str()), other->changed = true;
          // A formula's "ref" attribute gives the range it covers on its own sheet, so it moves
          // only when that sheet is the one being shifted.
          if (local) shiftAttr(f, "ref");
          // The cached value is stale now.
          if (shifted != text) c.remove_child("v");
        }
    }
    // A defined name belongs to no sheet's cells, hence `local` is false: only references that
    // name this sheet move.
    for (pugi::xml_node n : workbook_.child("workbook").child("definedNames").children("definedName")) {
      const std::string text = n.text().get();
      const std::string shifted = ShiftFormulaRows(text, s.name, false, from, d);
      if (shifted != text) n.text().set(shifted.c_str()), workbookChanged_ = true;
    }
    // Drawing anchors count rows from 0.
    if (pugi::xml_document* drawing = Drawing(s)) {
      for (pugi::xpath_node x : drawing->select_nodes("//xdr:from/xdr:row | //xdr:to/xdr:row")) {
        const uint32_t r = x.node().text().as_uint();
        // Sheet row 10 is stored as 9. With `from` 10 and d 3, an anchor at 9 moves to 12, while
        // one at 8 stays.
        if (r + 1 >= from) x.node().text().set(r + d);
      }
      drawingChanged_ = true;
    }
    // The calculation chain names cells; the spreadsheet rebuilds it, and recalculates on load.
    DropCalcChain();
  }

  // Runs once per book, however many tables grow. It asks for a full recalculation on load, then
  // rebuilds the package without the chain and removes the content type entry and the relationship
  // that name it, since those would point at an absent part. The package's contents are replaced
  // at the end, so no pointer from an earlier Find may be used across this call.
  void DropCalcChain() {
    if (calcDropped_) return;
    calcDropped_ = true;
    pugi::xml_node calc = workbook_.child("workbook").child("calcPr");
    if (!calc) calc = workbook_.child("workbook").append_child("calcPr");
    if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value("1");
    workbookChanged_ = true;
    if (!package_.Has("xl/calcChain.xml")) return;
    office::Package rebuilt;
    for (const std::string& name : package_.Names())
      if (name != "xl/calcChain.xml") rebuilt.Set(name, *package_.Find(name));
    auto edit = [&](const char* part, const char* node, const char* attr, const char* value) {
      std::string* text = rebuilt.FindMutable(part);
      pugi::xml_document doc;
      if (!text || !office::ParseXml(*text, doc)) return;
      // A declaration or comment may stand before the root element.
      pugi::xml_node root = doc.first_child();
      while (root && root.type() != pugi::node_element) root = root.next_sibling();
      for (pugi::xml_node n = root.child(node); n;) {
        pugi::xml_node next = n.next_sibling(node);
        if (std::string(n.attribute(attr).as_string()).find(value) != std::string::npos) root.remove_child(n);
        n = next;
      }
      *text = office::XmlText(doc);
    };
    edit("[Content_Types].xml", "Override", "PartName", "/xl/calcChain.xml");
    edit("xl/_rels/workbook.xml.rels", "Relationship", "Target", "calcChain.xml");
    package_ = std::move(rebuilt);
  }

  // The first sheet's drawing part (parsed once), or null.
  pugi::xml_document* Drawing(XlsxSheet& s) {
    // The result is cached for the book, not per sheet: after the first call `s` plays no part, so
    // callers must pass the first sheet throughout. The loaded flag is set before the work, so a
    // missing or unreadable drawing is not looked for again. An empty drawingPart_ stands for no
    // drawing.
    if (drawingLoaded_) return drawingPart_.empty() ? nullptr : &drawing_;
    drawingLoaded_ = true;
    const std::string id = s.doc.child("worksheet").child("drawing").attribute("r:id").as_string();
    if (id.empty()) return nullptr;
    const size_t slash = s.part.rfind('/');
    // For xl/worksheets/sheet1.xml this gives xl/worksheets/_rels/sheet1.xml.rels.
    const std::string relsName = s.part.substr(0, slash + 1) + "_rels/" + s.part.substr(slash + 1) + ".rels";
    const std::string* rels = package_.Find(relsName);
    pugi::xml_document doc;
    if (!rels || !office::ParseXml(*rels, doc)) return nullptr;
    for (pugi::xml_node r : doc.child("Relationships").children("Relationship"))
      if (id == r.attribute("Id").as_string()) drawingPart_ = office::ResolvePartName(s.part, r.attribute("Target").as_string());
    const std::string* text = drawingPart_.empty() ? nullptr : package_.Find(drawingPart_);
    if (!text || !office::ParseXml(*text, drawing_)) {
      drawingPart_.clear();
      return nullptr;
    }
    return &drawing_;
  }

  // Column widths and row heights in points, for boxes given by an anchor's cells.
  float ColumnPoints(XlsxSheet& s, uint32_t column0) {
    pugi::xml_node ws = s.doc.child("worksheet");
    // The width is in characters and `column0` counts from 0, while "min" and "max" count from 1.
    // A width of 10 gives (10 * 7 + 5) * 0.75 = 56.25 points. When several <col> ranges cover the
    // column, the last one counts.
    double chars = ws.child("sheetFormatPr").attribute("defaultColWidth").as_double(8.43);
    for (pugi::xml_node c : ws.child("cols").children("col"))
      if (column0 + 1 >= c.attribute("min").as_uint() && column0 + 1 <= c.attribute("max").as_uint())
        chars = c.attribute("width").as_double(chars);
    return float((chars * 7 + 5) * 0.75);
  }
  float RowPoints(XlsxSheet& s, uint32_t row0) {
    pugi::xml_node ws = s.doc.child("worksheet");
    const double def = ws.child("sheetFormatPr").attribute("defaultRowHeight").as_double(15);
    pugi::xml_node r = FindRow(s, row0 + 1, false);
    return float(r ? r.attribute("ht").as_double(def) : def);
  }
  // Adds up the whole columns or rows from the start cell up to, but not including, the end cell,
  // then corrects by the two offsets, at 12700 EMU to the point. From column 1 with offset 0 to
  // column 3 with offset 127000 is the width of columns 1 and 2 plus 10 points. The cap of 10000
  // steps bounds the work for an anchor with far-off cells.
  float Span(XlsxSheet& s, pugi::xml_node from, pugi::xml_node to, bool columns) {
    const char* tag = columns ? "xdr:col" : "xdr:row";
    const char* off = columns ? "xdr:colOff" : "xdr:rowOff";
    const uint32_t a = from.child(tag).text().as_uint(), b = to.child(tag).text().as_uint();
    float points = 0;
    for (uint32_t k = a; k < b && k < a + 10000; ++k) points += columns ? ColumnPoints(s, k) : RowPoints(s, k);
    return points + float((to.child(off).text().as_llong() - from.child(off).text().as_llong()) / 12700.0);
  }

  // Replaces marked pictures of the drawing by the report's images. Placeholders are collected
  // first and the tree is edited afterwards, so the walk over the anchors is not disturbed and
  // AssignImages sees their numbers together. A placeholder that gets no image, or whose image
  // yields no PNG, stays as it was.
  void InsertPictures(XlsxSheet& s) {
    pugi::xml_document* drawing = Drawing(s);
    if (!drawing || data_.images.empty()) return;
    struct Found {
      pugi::xml_node anchor, pic;
      int number;
      float width, height;
    };
    std::vector<Found> list;
    // Shape ids must be unique within a drawing, so new ones start above the highest in use.
    uint32_t nextId = 1;
    for (pugi::xpath_node x : drawing->select_nodes("//xdr:cNvPr"))
      nextId = std::max(nextId, x.node().attribute("id").as_uint() + 1);
    pugi::xml_node root = drawing->child("xdr:wsDr");
    for (pugi::xml_node anchor : root.children()) {
      pugi::xml_node pic = anchor.child("xdr:pic");
      if (!pic) continue;
      pugi::xml_node nv = pic.child("xdr:nvPicPr").child("xdr:cNvPr");
      const int number = PicturePlaceholderNumber(nv.attribute("title").as_string(), nv.attribute("descr").as_string());
      if (number < 0) continue;
      float w = 0, h = 0;
      // The box is taken from the picture's own transform if it has one, then from the anchor's
      // extent, and last from the cells the anchor spans. The test below also turns away a zero or
      // negative size, for which no fit could be worked out.
      if (pugi::xml_node ext = pic.child("xdr:spPr").child("a:xfrm").child("a:ext")) {
        w = float(ext.attribute("cx").as_llong() / 12700.0), h = float(ext.attribute("cy").as_llong() / 12700.0);
      } else if (pugi::xml_node e = anchor.child("xdr:ext")) {
        w = float(e.attribute("cx").as_llong() / 12700.0), h = float(e.attribute("cy").as_llong() / 12700.0);
      } else if (anchor.child("xdr:to")) {
        w = Span(s, anchor.child("xdr:from"), anchor.child("xdr:to"), true);
        h = Span(s, anchor.child("xdr:from"), anchor.child("xdr:to"), false);
      }
      if (!(w > 0) || !(h > 0)) continue;
      list.push_back({anchor, pic, number, w, h});
    }
    if (list.empty()) return;
    std::vector<int> numbers;
    for (const Found& f : list) numbers.push_back(f.number);
    const std::vector<int> assigned = AssignImages(numbers, data_.images.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (assigned[i] < 0) continue;
      const QImage& image = data_.images[size_t(assigned[i])];
      const std::string png = EncodePng(image);
      if (png.empty()) continue;
      const std::string media = FreshPartName(package_, "xl/media/report", ".png");
      package_.Set(media, png);
      EnsureDefaultContentType(package_, "png", "image/png");
      // Relationship targets are relative to the drawing's folder. "xl/media/" has nine
      // characters, so substr(9) leaves the bare file name to follow "../media/".
      const std::string rel = AddRelationship(
          package_, drawingPart_, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
          "../media/" + media.substr(9));
      const FittedSize fit = FitImage(image.width(), image.height(), list[i].width, list[i].height);
      const std::string cx = std::to_string(PointsToEmu(fit.width)), cy = std::to_string(PointsToEmu(fit.height));
      // At the placeholder's top-left cell with the fitted size.
      pugi::xml_node old = list[i].anchor;
      // A one-cell anchor has a start and a size but no end cell, so rows or columns changing size
      // later do not stretch the picture. The start is copied from the old anchor, which therefore
      // must not be removed until the end of the loop body; an anchor without a start cell gets
      // A1.
      pugi::xml_node anchor = root.insert_child_before("xdr:oneCellAnchor", old);
      if (pugi::xml_node from = old.child("xdr:from")) {
        anchor.append_copy(from);
      } else {
        pugi::xml_node f = anchor.append_child("xdr:from");
        for (const char* n : {"xdr:col", "xdr:colOff", "xdr:row", "xdr:rowOff"}) f.append_child(n).text() = 0;
      }
      pugi::xml_node ext = anchor.append_child("xdr:ext");
      ext.append_attribute("cx") = cx.c_str();
      ext.append_attribute("cy") = cy.c_str();
      pugi::xml_node pic = anchor.append_child("xdr:pic");
      pugi::xml_node nv = pic.append_child("xdr:nvPicPr");
      pugi::xml_node c = nv.append_child("xdr:cNvPr");
      c.append_attribute("id") = nextId;
      c.append_attribute("name") = ("Report picture " + std::to_string(nextId++)).c_str();
      nv.append_child("xdr:cNvPicPr").append_child("a:picLocks").append_attribute("noChangeAspect") = 1;
      pugi::xml_node fill = pic.append_child("xdr:blipFill");
      pugi::xml_node blip = fill.append_child("a:blip");
      // The prefix is declared on the element itself, so r:embed resolves whether or not the
      // drawing's root declares it.
      blip.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
      blip.append_attribute("r:embed") = rel.c_str();
      fill.append_child("a:stretch").append_child("a:fillRect");
      pugi::xml_node sp = pic.append_child("xdr:spPr");
      pugi::xml_node xfrm = sp.append_child("a:xfrm");
      pugi::xml_node off = xfrm.append_child("a:off");
      off.append_attribute("x") = 0;
      off.append_attribute("y") = 0;
      pugi::xml_node e = xfrm.append_child("a:ext");
      e.append_attribute("cx") = cx.c_str();
      e.append_attribute("cy") = cy.c_str();
      sp.append_child("a:prstGeom").append_attribute("prst") = "rect";
      anchor.append_child("xdr:clientData");
      root.remove_child(old);
      drawingChanged_ = true;
    }
  }

 public:
  // Writes the drawing back if pictures or row shifts changed it. It has to follow Fill, which
  // makes those changes.
  void SaveDrawing() {
    if (drawingChanged_ && !drawingPart_.empty()) package_.Set(drawingPart_, office::XmlText(drawing_));
  }

 private:
  // A1:Z128 of the first sheet from the bottom.
  void ScanRows(XlsxSheet& s) {
    // Going from the bottom up keeps the scan right while rows are inserted: GrowRows moves only
    // the current row and those below, which have been visited, so the rows still to come keep
    // their numbers. Row and cell are looked up anew for each column because the writes may have
    // replaced them.
    size_t total = data_.TotalRows();
    for (uint32_t row = kScanRows; row >= 1; --row) {
      for (uint32_t col = 1; col <= kScanColumns; ++col) {
        pugi::xml_node r = FindRow(s, row, false);
        pugi::xml_node c = r ? FindCell(r, {col, row}, false) : pugi::xml_node();
        std::string text;
        if (!c || !TextOf(c, text) || text.empty()) continue;
        // Kind 3 writes the headers, 2 a single row of one table, 1 one whole table and 0 the rows
        // of the tables one after another. Table and row numbers count from 1, so image 2 with row
        // 3 means tables[1].rows[2]. A number out of range matches no case and leaves the cell
        // alone.
        const TableToken token = ParseTableToken(text);
        if (token.kind == 3) {
          WriteRow(s, col, row, data_.headers);
          continue;
        }
        if (token.kind == 2 && token.image >= 1 && token.image <= data_.tables.size() && token.row >= 1 &&
            token.row <= data_.tables[token.image - 1].rows.size()) {
          WriteRow(s, col, row, data_.tables[token.image - 1].rows[token.row - 1]);
          break;
        }
        if (token.kind == 1 && token.image >= 1 && token.image <= data_.tables.size()) {
          const auto& rows = data_.tables[token.image - 1].rows;
          GrowRows(s, row, uint32_t(rows.size()));
          for (size_t k = 0; k < rows.size(); ++k) WriteRow(s, col, row + uint32_t(k), rows[k]);
          break;
        }
        if (token.kind == 0) {
          // Room is made once for the sum of the rows, and `k` runs on across tables. Tables of
          // two and three rows with the token in row 10 insert four rows and fill 10 to 11, then
          // 12 to 14.
          GrowRows(s, row, uint32_t(total));
          uint32_t k = 0;
          for (const ReportTable& t : data_.tables)
            for (const auto& cells : t.rows) WriteRow(s, col, row + k++, cells);
        }
      }
    }
  }

  office::Package& package_;
  const ReportData& data_;
  pugi::xml_document workbook_;
  std::vector<std::unique_ptr<XlsxSheet>> sheets_;
  size_t active_ = 0;
  std::vector<std::string> shared_;
  pugi::xml_document drawing_;
  std::string drawingPart_;
  bool drawingLoaded_ = false, drawingChanged_ = false, workbookChanged_ = false, calcDropped_ = false;
};

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }

}  // namespace

// Copies the formula while raising the row of references to the shifted sheet. With fromRow 5,
// count 2 and `local` set, "SUM(A5:B7)+Other!A5" becomes "SUM(A7:B9)+Other!A5". String literals
// pass through untouched, so text such as "A5" in quotes is not taken for a cell.
std::string ShiftFormulaRows(const std::string& f, const std::string& sheetName, bool local, uint32_t fromRow,
                             uint32_t count) {
  std::string out;
  out.reserve(f.size() + 8);
  size_t i = 0;
  bool qualifiedHere = false, qualified = false;  // the reference being read names a sheet
  while (i < f.size()) {
    const char ch = f[i];
    if (ch == '"') {  // a string literal, quotes doubled inside
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == '"' && (j + 1 >= f.size() || f[j + 1] != '"'))) j += f[j] == '"' ? 2 : 1;
      out.append(f, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (ch == '\'') {  // a quoted sheet name
      size_t j = i + 1;
      std::string name;
      // A doubled quote stands for one: 'It''s' is compared with the sheet name as It's, while the
      // output keeps the original spelling.
      while (j < f.size() && !(f[j] == '\'' && (j + 1 >= f.size() || f[j + 1] != '\''))) {
        name += f[j];
        j += f[j] == '\'' ? 2 : 1;
      }
      out.append(f, i, std::min(j + 1, f.size()) - i);
      i = j + 1;
      if (i < f.size() && f[i] == '!') {
        qualified = true;
        qualifiedHere = name == sheetName;
        out += '!';
        ++i;
      }
      continue;
    }
    if (IdentChar(ch) && (i == 0 || !IdentChar(f[i - 1]) || f[i - 1] == '$')) {
      size_t j = i;
      while (j < f.size() && IdentChar(f[j])) ++j;
      const std::string word = f.substr(i, j - i);
      if (j < f.size() && f[j] == '!') {
        qualified = true;
        qualifiedHere = word == sheetName;
        out += word + '!';
        i = j + 1;
        continue;
      }
      CellRef ref;
      // A following "(" marks a function, so LOG10( is left alone although LOG10 reads as a cell
      // address.
      const bool isRef = (i == 0 || f[i - 1] != '$') && ParseRef(word, ref) && (j >= f.size() || f[j] != '(');
      const bool mine = qualified ? qualifiedHere : local;
      if (isRef && mine && ref.row >= fromRow) {
        const size_t digits = word.find_first_of("0123456789");
        out += word.substr(0, digits) + std::to_string(ref.row + count);
      } else {
        out += word;
      }
      // The far end of a range belongs to the same sheet.
      if (!(j < f.size() && f[j] == ':')) qualified = false;
      i = j;
      continue;
    }
    // A colon keeps the sheet name in force for the range's far end; any other character ends it,
    // so in Data!A5+B5 the name covers A5 only.
    if (ch != ':') qualified = false;
    out += ch;
    ++i;
  }
  return out;
}

FillError FillXlsx(office::Package& package, const ReportData& data) {
  // The edits go to a copy that replaces the caller's package at the very end, so when Load fails
  // the caller still has its package as it was.
  office::Package work = package;
  XlsxBook book(work, data);
  if (const FillError e = book.Load(); e != FillError::none) return e;
  book.Fill();
  book.Save();
  book.SaveDrawing();
  package = std::move(work);
  return FillError::none;
}

}  // namespace report
