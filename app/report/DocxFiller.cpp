/*
 * Fills a Word template held in an office package from the report data. FillDocx checks the parts
 * it needs, then edits one parsed copy of the main part: text placeholders first, then picture
 * frames, then table rows, and stores that copy at the end. Pictures also add media parts,
 * relationships and a content type to the package on the way. Content inside text boxes is left
 * alone in all three steps. Table work relies on node handles staying valid, so rows are only
 * added, never removed.
 */
#include "app/report/DocxFiller.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "app/report/Placeholders.h"

namespace report {

namespace {

const char* const kDocxMain = "word/document.xml";

// A null node has an empty name in pugixml, so it matches no tag.
bool IsNamed(pugi::xml_node n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// Inside a text box or another story than the main text.
bool InTextBox(pugi::xml_node n) {
  for (pugi::xml_node a = n.parent(); a; a = a.parent())
    if (IsNamed(a, "w:txbxContent")) return true;
  return false;
}

// The text nodes of one paragraph in order, leaving out nested stories (text boxes, drawings).
void CollectParagraphTexts(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
  // Goes down through runs and wrappers such as hyperlinks. A nested paragraph is skipped because
  // FillDocx visits it by itself, and mc:AlternateContent because it holds alternative versions of
  // the same content.
  for (pugi::xml_node c : node.children()) {
    if (IsNamed(c, "w:txbxContent") || IsNamed(c, "w:drawing") || IsNamed(c, "w:pict") || IsNamed(c, "w:p") ||
        IsNamed(c, "mc:AlternateContent"))
      continue;
    if (IsNamed(c, "w:t")) out.push_back(c);
    else CollectParagraphTexts(c, out);
  }
}

void SetText(pugi::xml_node t, const std::string& text) {
  t.text().set(XmlSafe(text).c_str());
  // Without this attribute Word drops leading and trailing spaces, such as one left beside a
  // replaced placeholder.
  if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
}

// Placeholders matched over the joined text of a paragraph's runs: the replacement goes into
// the run where the placeholder starts, the rest of it is cut from the runs after.
void ReplaceInParagraph(pugi::xml_node p, const PlaceholderResolver& resolver) {
  std::vector<pugi::xml_node> nodes;
  CollectParagraphTexts(p, nodes);
  if (nodes.empty()) return;
  std::string joined;
  // Byte offset of each text in the joined string. Texts of 9 and 5 bytes start at 0 and 9; for a
  // match over bytes 5 to 12, the first text keeps bytes 0 to 4 and gets the replacement, and the
  // second keeps byte 13.
  std::vector<size_t> starts;
  std::vector<std::string> texts;
  for (pugi::xml_node t : nodes) {
    starts.push_back(joined.size());
    texts.emplace_back(t.text().get());
    joined += texts.back();
  }
  if (joined.find("{{") == std::string::npos) return;
  // The pass below needs the matches in ascending order, not empty and without overlap, because
  // pos and seg only move forward.
  const std::vector<TokenMatch> matches = resolver.Scan(joined);
  if (matches.empty()) return;
  std::vector<bool> changed(nodes.size(), false);
  auto segmentOf = [&](size_t at) {
    // The last text starting at or before the byte: empty texts before it share its start.
    return size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
  };
  // One pass: the text between placeholders is copied into the texts it came from, each
  // replacement into the text where its placeholder began.
  std::vector<std::string> out(nodes.size());
  size_t seg = 0;
  // Appends bytes a to b of the joined string to the texts they came from, splitting the range at
  // text borders. It must be called with rising ranges, as seg never goes back; empty texts are
  // stepped over.
  auto copy = [&](size_t a, size_t b) {
    while (a < b) {
      while (starts[seg] + texts[seg].size() <= a) ++seg;
      const size_t end = std::min(b, starts[seg] + texts[seg].size());
      out[seg].append(joined, a, end - a);
      a = end;
    }
  };
  size_t pos = 0;
  for (const TokenMatch& m : matches) {
    copy(pos, m.begin);
    const size_t first = segmentOf(m.begin), last = segmentOf(m.end - 1);
    out[first] += m.replacement;
    // Every text the placeholder touches is marked, also one that ends up empty. Unmarked texts
    // are not written back, so their nodes stay untouched.
    for (size_t s = first; s <= last; ++s) changed[s] = true;
    pos = m.end;
  }
  copy(pos, joined.size());
  for (size_t s = 0; s < nodes.size(); ++s) texts[s] = std::move(out[s]);
  for (size_t s = 0; s < nodes.size(); ++s)
    if (changed[s]) SetText(nodes[s], texts[s]);
}

// ---- pictures ---------------------------------------------------------------------------------

struct DocxPicture {
  pugi::xml_node frame;  // wp:inline or wp:anchor
  int number;
  float width, height;  // points
};

void FindPictures(pugi::xml_node body, const char* kind, std::vector<DocxPicture>& out) {
  for (pugi::xpath_node x : body.select_nodes((std::string(".//") + kind).c_str())) {
    pugi::xml_node frame = x.node();
    if (InTextBox(frame)) continue;
    // Drawings that hold no picture, such as charts, have no pic:pic and are passed over.
    pugi::xml_node pic = frame.child("a:graphic").child("a:graphicData").child("pic:pic");
    if (!pic) continue;
    pugi::xml_node docPr = frame.child("wp:docPr");
    // The mark is read from the picture's alternative text; a negative number means the picture is
    // not a placeholder.
    const int number = PicturePlaceholderNumber(docPr.attribute("title").as_string(),
                                                docPr.attribute("descr").as_string());
    if (number < 0) continue;
    pugi::xml_node extent = frame.child("wp:extent");
    // Extents are in EMU, 12700 to the point, so a cx of 1270000 is 100 points. A missing extent
    // reads as 0 and the frame is skipped below.
    const float w = float(extent.attribute("cx").as_llong() / 12700.0), h = float(extent.attribute("cy").as_llong() / 12700.0);
    if (!(w > 0) || !(h > 0)) continue;
    out.push_back({frame, number, w, h});
  }
}

// One above the highest id in use, or 1 when there is none. The caller counts on from it, taking
// up to two ids per picture.
uint32_t NextDrawingId(pugi::xml_node root) {
  uint32_t top = 0;
  for (pugi::xpath_node x : root.select_nodes("//wp:docPr | //pic:cNvPr"))
    top = std::max(top, x.node().attribute("id").as_uint());
  return top + 1;
}

// Inline frames are listed before anchored ones, whatever their order on the page, and
// AssignImages gets the numbers in that order.
void InsertPictures(office::Package& package, pugi::xml_document& doc, const ReportData& data) {
  pugi::xml_node body = doc.child("w:document").child("w:body");
  std::vector<DocxPicture> list;
  FindPictures(body, "wp:inline", list);
  FindPictures(body, "wp:anchor", list);
  if (list.empty() || data.images.empty()) return;
  std::vector<int> numbers;
  for (const DocxPicture& p : list) numbers.push_back(p.number);
  const std::vector<int> assigned = AssignImages(numbers, data.images.size());
  uint32_t id = NextDrawingId(doc);
  // PNG data by image, so that an image shown in several frames is encoded once; each frame still
  // gets its own media part.
  std::vector<std::string> encoded(data.images.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (assigned[i] < 0) continue;
    const QImage& image = data.images[size_t(assigned[i])];
    std::string& png = encoded[size_t(assigned[i])];
    if (png.empty()) png = EncodePng(image);
    // A frame whose image cannot be encoded stays as it was in the template.
    if (png.empty()) continue;
    const std::string media = FreshPartName(package, "word/media/report", ".png");
    package.Set(media, png);
    EnsureDefaultContentType(package, "png", "image/png");
    // The target is relative to the folder of the main part, so the leading "word/" is cut off and
    // it begins with "media/".
    const std::string rel = AddRelationship(package, kDocxMain,
                                            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
                                            media.substr(5));
    // The fitted size replaces the frame's box, both in wp:extent and in the picture's own a:ext
    // further down, which should agree.
    const FittedSize fit = FitImage(image.width(), image.height(), list[i].width, list[i].height);
    const std::string cx = std::to_string(PointsToEmu(fit.width)), cy = std::to_string(PointsToEmu(fit.height));
    pugi::xml_node frame = list[i].frame;
    frame.child("wp:extent").attribute("cx").set_value(cx.c_str());
    frame.child("wp:extent").attribute("cy").set_value(cy.c_str());
    pugi::xml_node docPr = frame.child("wp:docPr");
    // With the mark gone, the filled picture is no longer found as a placeholder.
    docPr.remove_attribute("title");
    docPr.remove_attribute("descr");
    docPr.attribute("id").set_value(id);
    const std::string name = "Report picture " + std::to_string(id++);
    // set_value on a missing attribute does nothing, so the attribute has to exist first.
    if (!docPr.attribute("name")) docPr.append_attribute("name");
    docPr.attribute("name").set_value(name.c_str());
    pugi::xml_node pic = frame.child("a:graphic").child("a:graphicData").child("pic:pic");
    pugi::xml_node cNvPr = pic.child("pic:nvPicPr").child("pic:cNvPr");
    cNvPr.remove_attribute("title");
    cNvPr.remove_attribute("descr");
    if (cNvPr) cNvPr.attribute("id").set_value(id++);
    pugi::xml_node fill = pic.child("pic:blipFill");
    // The format fixes the order of the children: pic:blipFill follows pic:nvPicPr, and a:blip
    // comes first within the fill.
    if (!fill) fill = pic.insert_child_after("pic:blipFill", pic.child("pic:nvPicPr"));
    fill.remove_child("a:blip");
    pugi::xml_node blip = fill.prepend_child("a:blip");
    blip.append_attribute("r:embed") = rel.c_str();
    pugi::xml_node xfrm = pic.child("pic:spPr").child("a:xfrm");
    if (pugi::xml_node ext = xfrm.child("a:ext")) {
      ext.attribute("cx").set_value(cx.c_str());
      ext.attribute("cy").set_value(cy.c_str());
    }
  }
}

// ---- tables -----------------------------------------------------------------------------------

struct DocxTable {
  pugi::xml_node table;
  // Held by reference, so the data must outlive this object.
  const ReportData& data;

  int ColumnCount() const {
    int n = 0;
    for (pugi::xml_node g : table.child("w:tblGrid").children("w:gridCol")) (void)g, ++n;
    return n;
  }
  // Cell c (from 1) of a row; null for cells that continue a vertical merge.
  static pugi::xml_node Cell(pugi::xml_node row, int column) {
    int c = 0;
    for (pugi::xml_node tc : row.children("w:tc"))
      if (++c == column) {
        // A w:vMerge without a value means "continue", hence the default. SetCellText ignores the
        // null node, so a value meant for such a cell is dropped.
        pugi::xml_node merge = tc.child("w:tcPr").child("w:vMerge");
        if (merge && std::strcmp(merge.attribute("w:val").as_string("continue"), "restart") != 0) return {};
        return tc;
      }
    return {};
  }
  // Paragraphs are joined with a carriage return and trailing ones are cut, so a token followed by
  // an empty paragraph still reads as the token alone. Only direct paragraphs count, not those of
  // a nested table.
  static std::string CellText(pugi::xml_node tc) {
    std::string text;
    bool firstParagraph = true;
    for (pugi::xml_node p : tc.children("w:p")) {
      if (!firstParagraph) text += '\r';
      firstParagraph = false;
      std::vector<pugi::xml_node> nodes;
      CollectParagraphTexts(p, nodes);
      for (pugi::xml_node t : nodes) text += t.text().get();
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\a')) text.pop_back();
    return text;
  }
  // The cell's text in its first paragraph, with the first run's properties.
  static void SetCellText(pugi::xml_node tc, const std::string& text) {
    if (!tc) return;
    pugi::xml_node p = tc.child("w:p");
    if (!p) p = tc.append_child("w:p");
    pugi::xml_node props;
    for (pugi::xml_node r = p.child("w:r"); r && !props; r = r.next_sibling("w:r")) props = r.child("w:rPr");
    // The properties are copied into a document of their own because the runs holding them are
    // removed below.
    pugi::xml_document keep;
    if (props) keep.append_copy(props);
    while (pugi::xml_node extra = p.next_sibling("w:p")) tc.remove_child(extra);
    for (pugi::xml_node c = p.first_child(); c;) {
      // Fetched before the removal, which makes c invalid.
      pugi::xml_node next = c.next_sibling();
      if (!IsNamed(c, "w:pPr")) p.remove_child(c);
      c = next;
    }
    pugi::xml_node r = p.append_child("w:r");
    // Run properties have to come before the text within a run.
    if (keep.first_child()) r.append_copy(keep.first_child());
    SetText(r.append_child("w:t"), text);
  }
  // A copy of a row with its texts emptied (row, cell and paragraph properties and each
  // paragraph's first run properties kept), inserted before it.
  static pugi::xml_node InsertRowBefore(pugi::xml_node row) {
    // The copy goes above the original, so the caller's handle still means the last row of the
    // group.
    pugi::xml_node copy = row.parent().insert_copy_before(row, row);
    for (pugi::xml_node tc : copy.children("w:tc")) {
      for (pugi::xml_node p : tc.children("w:p")) {
        pugi::xml_node props;
        for (pugi::xml_node r = p.child("w:r"); r && !props; r = r.next_sibling("w:r")) props = r.child("w:rPr");
        pugi::xml_document keep;
        if (props) keep.append_copy(props);
        for (pugi::xml_node c = p.first_child(); c;) {
          pugi::xml_node next = c.next_sibling();
          if (!IsNamed(c, "w:pPr")) p.remove_child(c);
          c = next;
        }
        // The run holds formatting only; SetCellText finds it there when the row is filled.
        if (keep.first_child()) p.append_child("w:r").append_copy(keep.first_child());
      }
    }
    return copy;
  }
  // The last grid column's width shared by N equal columns; every row widened by N - 1 copies
  // of its last cell.
  void SplitLastColumn() {
    const size_t n = data.headers.size();
    if (n < 2) return;
    pugi::xml_node grid = table.child("w:tblGrid");
    // The grid may end with another element, so the search runs back to the last real column.
    pugi::xml_node last = grid.last_child();
    while (last && !IsNamed(last, "w:gridCol")) last = last.previous_sibling();
    if (!last) return;
    const long long width = last.attribute("w:w").as_llong(0);
    // Integer division: 5000 shared by 3 gives 1666 each, and the remaining 2 are lost.
    const std::string part = std::to_string(width / (long long)n);
    last.attribute("w:w").set_value(part.c_str());
    for (size_t k = 1; k < n; ++k) grid.insert_copy_after(last, last);
    for (pugi::xml_node row : table.children("w:tr")) {
      pugi::xml_node cell = row.last_child();
      while (cell && !IsNamed(cell, "w:tc")) cell = cell.previous_sibling();
      if (!cell) continue;
      if (pugi::xml_node w = cell.child("w:tcPr").child("w:tcW")) {
        w.attribute("w:w").set_value(part.c_str());
        // The grid width is in twentieths of a point, so a cell width given as a percentage or
        // automatic has to change its type with its value.
        if (w.attribute("w:type")) w.attribute("w:type").set_value("dxa");
      }
      for (size_t k = 1; k < n; ++k) {
        pugi::xml_node copy = row.insert_copy_after(cell, cell);
        // Only the copies are emptied. The original cell keeps its token until Expand writes over
        // it.
        SetCellText(copy, "");
      }
    }
  }
  // Writes one value per header from column first on. Missing values give empty cells, and values
  // past column last are dropped: with 3 headers, first 2 and last 3, only the first two values
  // are written.
  void FillRow(pugi::xml_node row, int first, int last, const std::vector<std::string>& cells) {
    int c = first;
    for (size_t k = 0; k < data.headers.size(); ++k) {
      if (c > last) break;
      SetCellText(Cell(row, c), k < cells.size() ? cells[k] : std::string());
      ++c;
    }
  }
  // Rows row..row+count-1 after count - 1 inserted copies of the row.
  static std::vector<pugi::xml_node> Grow(pugi::xml_node row, size_t count) {
    // Each copy lands directly above the row and below the earlier copies, so the list runs from
    // top to bottom. A count of 0 or 1 inserts nothing and returns the row itself.
    std::vector<pugi::xml_node> rows;
    for (size_t k = 1; k < count; ++k) rows.push_back(InsertRowBefore(row));
    rows.push_back(row);
    return rows;
  }

  // Expands the first usable token of each row: kind 0 takes the rows of all tables, 1 those of
  // one table, 2 a single row and 3 the headers. token.image serves as the table number, counted
  // from 1 like token.row.
  void Expand() {
    int columns = ColumnCount();
    std::vector<pugi::xml_node> rows;
    // Collected before anything is inserted and walked from the bottom up, so added rows are not
    // searched for tokens.
    for (pugi::xml_node r : table.children("w:tr")) rows.push_back(r);
    const size_t total = data.TotalRows();
    for (size_t ri = rows.size(); ri-- > 0;) {
      pugi::xml_node row = rows[ri];
      for (int c = 1; c <= columns; ++c) {
        pugi::xml_node tc = Cell(row, c);
        if (!tc) continue;
        const std::string text = CellText(tc);
        if (text.empty()) continue;
        const TableToken token = ParseTableToken(text);
        const std::vector<std::vector<std::string>>* one = nullptr;
        if (token.kind == 1) {
          if (token.image < 1 || token.image > data.tables.size()) continue;
          one = &data.tables[token.image - 1].rows;
          if (one->empty()) break;  // the placeholder stays
        } else if (token.kind == 2) {
          // The table number is tested first, as the row test already indexes with it.
          if (token.image < 1 || token.image > data.tables.size() || token.row < 1 ||
              token.row > data.tables[token.image - 1].rows.size())
            continue;
        } else if (token.kind != 0 && token.kind != 3) {
          continue;
        }
        // A token in the last column makes room for all headers. With 3 columns and 4 headers the
        // table gets 6, and the token's row is filled from 3 to 6. Rows above are widened too, so
        // a token in their column 3 is no longer in the last column and causes no second split.
        if (c == columns) {
          SplitLastColumn();
          columns = ColumnCount();
        }
        if (token.kind == 0) {
          // Filling takes one target per data row, so TotalRows must equal the sum of the rows of
          // all tables.
          const std::vector<pugi::xml_node> target = Grow(row, std::max<size_t>(total, 1));
          size_t k = 0;
          for (const ReportTable& t : data.tables)
            for (const auto& cells : t.rows) FillRow(target[k++], c, columns, cells);
        } else if (token.kind == 1) {
          const std::vector<pugi::xml_node> target = Grow(row, one->size());
          for (size_t k = 0; k < one->size(); ++k) FillRow(target[k], c, columns, (*one)[k]);
        } else if (token.kind == 2) {
          FillRow(row, c, columns, data.tables[token.image - 1].rows[token.row - 1]);
        } else {
          for (size_t k = 0; k < data.headers.size() && c + int(k) <= columns; ++k)
            SetCellText(Cell(row, c + int(k)), data.headers[k]);
        }
        break;  // the rest of this row is not looked at
      }
    }
  }
};

}  // namespace

FillError FillDocx(office::Package& package, const ReportData& data) {
  const std::string* main = package.Find(kDocxMain);
  if (!main) return FillError::missingPart;
  pugi::xml_document doc;
  if (!office::ParseXml(*main, doc) || !doc.child("w:document").child("w:body")) return FillError::badXml;
  // The relationships part may be missing, but a malformed one is refused here, before the package
  // has been changed. The content types are required.
  if (const std::string* rels = package.Find("word/_rels/document.xml.rels")) {
    pugi::xml_document check;
    if (!office::ParseXml(*rels, check)) return FillError::badXml;
  }
  if (const std::string* types = package.Find("[Content_Types].xml")) {
    pugi::xml_document check;
    if (!office::ParseXml(*types, check)) return FillError::badXml;
  } else {
    return FillError::missingPart;
  }
  pugi::xml_node body = doc.child("w:document").child("w:body");
  const PlaceholderResolver resolver(data);
  for (pugi::xpath_node x : body.select_nodes(".//w:p"))
    if (!InTextBox(x.node())) ReplaceInParagraph(x.node(), resolver);
  InsertPictures(package, doc, data);
  // Without data rows the tables keep their tokens, header tokens included.
  if (data.TotalRows() > 0) {
    std::vector<pugi::xml_node> tables;
    // Takes outermost tables only; a table nested in a cell is not expanded.
    for (pugi::xpath_node x : body.select_nodes(".//w:tbl"))
      if (!InTextBox(x.node()) && !x.node().parent().select_node("ancestor-or-self::w:tbl")) tables.push_back(x.node());
    for (pugi::xml_node t : tables) DocxTable{t, data}.Expand();
  }
  package.Set(kDocxMain, office::XmlText(doc));
  return FillError::none;
}

}  // namespace report
