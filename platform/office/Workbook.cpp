/*
 * Builds an .xlsx workbook from numbers, texts, column widths and PNG pictures collected in
 * memory. The setters only store values in their sheet; Save then turns everything into XML parts:
 * content types, the package relationship, the workbook with its relationships, and each sheet
 * with its drawing and images. The parts refer to each other by name and relationship id, both
 * derived from the sheet's position plus one, so a change to a name in one place must be made in
 * the others. The finished list goes through Package, which zips it and replaces the target file.
 */
#include "platform/office/Workbook.h"
#include "platform/office/Package.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace office {

namespace {

// Appends the XML declaration before the root element, as it must come first in the text. The
// returned node belongs to doc and is valid only as long as doc lives.
pugi::xml_node Root(pugi::xml_document& doc, const char* name, const char* ns) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  pugi::xml_node root = doc.append_child(name);
  root.append_attribute("xmlns") = ns;
  return root;
}

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string NumberText(double v) {
  // Whole numbers are written without point or exponent: 42.0 becomes "42". The finite test and
  // the 1e15 limit come before the cast, which is undefined for values outside the int64_t range.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(int64_t(v));
  char buf[32];
  // 17 significant digits bring back the same double when read: 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

std::string Sheet::CellName(uint32_t row, uint32_t column) {
  std::string letters;
  // Letters count from 1 with no zero digit, hence the c - 1. Column 28 gives 27 % 26 = 1, "B",
  // then 27 / 26 = 1, "A", so "AB"; column 26 gives "Z" and stops.
  for (uint32_t c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

void Sheet::SetNumber(uint32_t row, uint32_t column, double value) {
  // Rows and columns count from 1; a zero in either is ignored. A cell holds one value, so a later
  // number or text replaces the earlier one.
  if (row && column) rows_[row][column] = value;
}

void Sheet::SetText(uint32_t row, uint32_t column, const std::string& utf8) {
  // Stored as text whatever it looks like, so "007" keeps its zeros.
  if (row && column) rows_[row][column] = utf8;
}

void Sheet::SetColumnWidth(uint32_t column, double characters) {
  // A width of zero or less, or NaN, leaves the column's present setting as it is.
  if (column && characters > 0) widths_[column] = characters;
}

void Sheet::SetPicture(std::vector<uint8_t> png, uint32_t row0, uint32_t column0, double widthPoints,
                       double heightPoints) {
  // The position counts from 0, unlike the cells: row0 0 and column0 0 mean A1. Each call adds a
  // picture and replaces none; empty data is ignored.
  if (!png.empty()) pictures_.push_back({std::move(png), row0, column0, widthPoints, heightPoints});
}

Sheet& Workbook::AddSheet(const std::string& name) { return sheets_.emplace_back(name); }

bool Workbook::Save(const std::string& path) const {
  std::vector<std::pair<std::string, std::string>> parts;
  {
    pugi::xml_document doc;
    auto types = Root(doc, "Types", "http://schemas.openxmlformats.org/package/2006/content-types");
    // Defaults give a content type by file extension. They are enough for the .rels and .png
    // parts, while the workbook, sheets and drawings are .xml parts with types of their own and
    // need an Override each.
    auto def = types.append_child("Default");
    def.append_attribute("Extension") = "rels";
    def.append_attribute("ContentType") = "application/vnd.openxmlformats-package.relationships+xml";
    def = types.append_child("Default");
    def.append_attribute("Extension") = "xml";
    def.append_attribute("ContentType") = "application/xml";
    def = types.append_child("Default");
    def.append_attribute("Extension") = "png";
    def.append_attribute("ContentType") = "image/png";
    for (size_t i = 0; i < sheets_.size(); ++i) {
      // Must be the same condition as the one that writes the drawing part below; otherwise the
      // list would name a part that is not in the package.
      if (sheets_[i].pictures_.empty()) continue;
      auto over = types.append_child("Override");
      // Part names start with a slash here, but the ZIP entries of the same parts are named
      // without it.
      over.append_attribute("PartName") = ("/xl/drawings/drawing" + std::to_string(i + 1) + ".xml").c_str();
      over.append_attribute("ContentType") = "application/vnd.openxmlformats-officedocument.drawing+xml";
    }
    auto over = types.append_child("Override");
    over.append_attribute("PartName") = "/xl/workbook.xml";
    over.append_attribute("ContentType") = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
    for (size_t i = 0; i < sheets_.size(); ++i) {
      over = types.append_child("Override");
      over.append_attribute("PartName") = ("/xl/worksheets/sheet" + std::to_string(i + 1) + ".xml").c_str();
      over.append_attribute("ContentType") =
          "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
    }
    parts.emplace_back("[Content_Types].xml", XmlText(doc));
  }
  {
    pugi::xml_document doc;
    auto rels = Root(doc, "Relationships", kPkgRel);
    auto r = rels.append_child("Relationship");
    r.append_attribute("Id") = "rId1";
    r.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    // Relative to the package root, since this relationship belongs to the package itself.
    r.append_attribute("Target") = "xl/workbook.xml";
    parts.emplace_back("_rels/.rels", XmlText(doc));
  }
  {
    pugi::xml_document book, rels;
    auto wb = Root(book, "workbook", kMain);
    wb.append_attribute("xmlns:r") = kRel;
    auto list = wb.append_child("sheets");
    auto relRoot = Root(rels, "Relationships", kPkgRel);
    for (size_t i = 0; i < sheets_.size(); ++i) {
      // Ties the sheet element to its relationship: the same id goes into both documents. Ids
      // count per .rels part, so the sheets and drawings below can use rId1 again.
      const std::string id = "rId" + std::to_string(i + 1);
      auto s = list.append_child("sheet");
      s.append_attribute("name") = sheets_[i].Name().c_str();
      s.append_attribute("sheetId") = unsigned(i + 1);
      s.append_attribute("r:id") = id.c_str();
      auto r = relRoot.append_child("Relationship");
      r.append_attribute("Id") = id.c_str();
      r.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
      r.append_attribute("Target") = ("worksheets/sheet" + std::to_string(i + 1) + ".xml").c_str();
    }
    parts.emplace_back("xl/workbook.xml", XmlText(book));
    parts.emplace_back("xl/_rels/workbook.xml.rels", XmlText(rels));
  }
  // Runs on across all sheets because the images share one folder. Two pictures on the first sheet
  // and one on the second become image1, image2 and image3.
  size_t media = 0;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    pugi::xml_document doc;
    auto sheetRoot = Root(doc, "worksheet", kMain);
    sheetRoot.append_attribute("xmlns:r") = kRel;
    // The schema wants cols before sheetData and with at least one col in it, so it is left out
    // when no width is set.
    if (!sheets_[i].widths_.empty()) {
      auto cols = sheetRoot.append_child("cols");
      for (const auto& [column, width] : sheets_[i].widths_) {
        auto col = cols.append_child("col");
        // Each entry spans a single column, so min and max are equal.
        col.append_attribute("min") = column;
        col.append_attribute("max") = column;
        col.append_attribute("width") = NumberText(width).c_str();
        col.append_attribute("customWidth") = 1;
      }
    }
    auto data = sheetRoot.append_child("sheetData");
    // Nothing is sorted here: rows and cells go out in the order their containers give them, and
    // the format expects both ascending.
    for (const auto& [row, cells] : sheets_[i].rows_) {
      auto r = data.append_child("row");
      r.append_attribute("r") = row;
      for (const auto& [column, cell] : cells) {
        auto c = r.append_child("c");
        c.append_attribute("r") = Sheet::CellName(row, column).c_str();
        // A cell without a type attribute is numeric, so only texts get one below.
        if (const double* v = std::get_if<double>(&cell)) {
          c.append_child("v").text() = NumberText(*v).c_str();
        } else {
          // The text sits in the cell itself, which spares the package a shared string table.
          c.append_attribute("t") = "inlineStr";
          auto t = c.append_child("is").append_child("t");
          // Without this, a reader may drop blanks at the start and end of the text.
          t.append_attribute("xml:space") = "preserve";
          t.text() = std::get<std::string>(cell).c_str();
        }
      }
    }
    const std::string n = std::to_string(i + 1);
    if (!sheets_[i].pictures_.empty()) {
      // Has to follow sheetData in the schema's order. The id is looked up in this sheet's own
      // .rels part, written below.
      sheetRoot.append_child("drawing").append_attribute("r:id") = "rId1";
      pugi::xml_document sheetRels, drawing, drawingRels;
      auto r = Root(sheetRels, "Relationships", kPkgRel).append_child("Relationship");
      r.append_attribute("Id") = "rId1";
      r.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
      r.append_attribute("Target") = ("../drawings/drawing" + n + ".xml").c_str();
      auto ws = Root(drawing, "xdr:wsDr", "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing");
      // Root binds the namespace as the default one, but the drawing's elements carry the xdr
      // prefix, so the binding is moved to that prefix.
      ws.remove_attribute("xmlns");
      ws.append_attribute("xmlns:xdr") = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
      ws.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
      ws.append_attribute("xmlns:r") = kRel;
      auto dr = Root(drawingRels, "Relationships", kPkgRel);
      int id = 0;
      for (const Sheet::Picture& p : sheets_[i].pictures_) {
        // Counts within this drawing and starts again for the next sheet, unlike the image number.
        const std::string rid = "rId" + std::to_string(++id);
        const std::string file = "image" + std::to_string(++media) + ".png";
        auto rel = dr.append_child("Relationship");
        rel.append_attribute("Id") = rid.c_str();
        rel.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
        rel.append_attribute("Target") = ("../media/" + file).c_str();
        // Points to English metric units.
        const int64_t cx = int64_t(std::llround(p.width * 12700)), cy = int64_t(std::llround(p.height * 12700));
        // Pins only the top left corner to a cell and takes the size from ext, so changing column
        // widths or row heights does not stretch the picture.
        auto anchor = ws.append_child("xdr:oneCellAnchor");
        auto from = anchor.append_child("xdr:from");
        from.append_child("xdr:col").text() = p.column0;
        from.append_child("xdr:colOff").text() = 0;
        from.append_child("xdr:row").text() = p.row0;
        from.append_child("xdr:rowOff").text() = 0;
        auto ext = anchor.append_child("xdr:ext");
        // A width of 72 points gives 72 * 12700 = 914400 units, which is one inch.
        ext.append_attribute("cx") = std::to_string(cx).c_str();
        ext.append_attribute("cy") = std::to_string(cy).c_str();
        auto pic = anchor.append_child("xdr:pic");
        auto nv = pic.append_child("xdr:nvPicPr");
        auto cnv = nv.append_child("xdr:cNvPr");
        // Runs from 2 upwards, so that each picture in the drawing has its own shape id.
        cnv.append_attribute("id") = id + 1;
        cnv.append_attribute("name") = ("Picture " + std::to_string(id)).c_str();
        nv.append_child("xdr:cNvPicPr").append_child("a:picLocks").append_attribute("noChangeAspect") = 1;
        auto fill = pic.append_child("xdr:blipFill");
        // The same id as in the image relationship above; it leads from the shape to its file.
        fill.append_child("a:blip").append_attribute("r:embed") = rid.c_str();
        fill.append_child("a:stretch").append_child("a:fillRect");
        auto sp = pic.append_child("xdr:spPr");
        auto xfrm = sp.append_child("a:xfrm");
        auto off = xfrm.append_child("a:off");
        off.append_attribute("x") = 0;
        off.append_attribute("y") = 0;
        auto e = xfrm.append_child("a:ext");
        // Repeats the anchor's size in the shape's own transform; both come from cx and cy, so
        // they cannot differ.
        e.append_attribute("cx") = std::to_string(cx).c_str();
        e.append_attribute("cy") = std::to_string(cy).c_str();
        sp.append_child("a:prstGeom").append_attribute("prst") = "rect";
        anchor.append_child("xdr:clientData");
        // The PNG bytes are copied unchanged, because Save is const and the sheet keeps its
        // picture for another save.
        parts.emplace_back("xl/media/" + file, std::string(p.png.begin(), p.png.end()));
      }
      parts.emplace_back("xl/worksheets/_rels/sheet" + n + ".xml.rels", XmlText(sheetRels));
      parts.emplace_back("xl/drawings/drawing" + n + ".xml", XmlText(drawing));
      parts.emplace_back("xl/drawings/_rels/drawing" + n + ".xml.rels", XmlText(drawingRels));
    }
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", XmlText(doc));
  }

  Package package;
  // The names are all different, so each Set adds a part and the archive keeps this order, content
  // types first.
  for (auto& [name, text] : parts) package.Set(name, std::move(text));
  // A failed save leaves an existing file at path as it was, since only a fully written package is
  // renamed over it.
  return package.Save(path);
}

}  // namespace office
