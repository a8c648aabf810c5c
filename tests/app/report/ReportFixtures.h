// Hand-made templates for the report tests: small documents and workbooks written as the ZIP
// of XML parts an office program saves, and the python readers the checks use.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/report/FillCommon.h"
#include "app/report/ReportData.h"
#include "platform/office/Package.h"

namespace reportfix {

// Builds report templates in memory and reads filled ones back. Small helpers return XML fragments
// as strings, which Docx and Xlsx wrap into a whole package with its content types and
// relationships. Texts are pasted in as they are, so a caller must escape markup itself. Data
// makes report data whose texts name their own place, which lets a test see where each one landed.
// After filling, Parse and Paragraphs look into the parts, while RunPython hands a saved file to
// an outside reader.
inline const char* kDocNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// A document whose body is the given XML.
inline office::Package Docx(const std::string& body) {
  office::Package p;
  // A reader finds each part's type here, by extension or by name. The png default covers the
  // placeholder picture set below.
  p.Set("[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>");
  p.Set("_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>");
  // Picture embeds rIdPh by name, so this id and the one written there must stay the same.
  p.Set("word/_rels/document.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdPh\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/placeholder.png\"/>"
        "</Relationships>");
  // The section properties must be the last child of the body, so the caller's XML goes in front
  // of them.
  p.Set("word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kDocNs +
                                 "><w:body>" + body + "<w:sectPr/></w:body></w:document>");
  // Every Picture points to this one small image; the size on the page comes from the extent in
  // Picture, not from these pixels.
  QImage ph(4, 4, QImage::Format_RGB32);
  ph.fill(Qt::gray);
  p.Set("word/media/placeholder.png", report::EncodePng(ph));
  return p;
}

// Takes finished runs, from TextRun or Picture, and not bare text.
inline std::string Para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
inline std::string TextRun(const std::string& text, bool bold = false) {
  // Without xml:space="preserve" a reader may drop the blanks at the ends of a run, such as the
  // one after "Report ". Run properties must stand before the text.
  return std::string("<w:r>") + (bold ? "<w:rPr><w:b/></w:rPr>" : "") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
// A table: rows of cells, each cell one paragraph of text; grid columns of 3000 twips.
inline std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // The widest row sets the number of grid columns; a shorter row simply gets fewer cells.
  size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  std::string x = "<w:tbl><w:tblPr/><w:tblGrid>";
  for (size_t c = 0; c < cols; ++c) x += "<w:gridCol w:w=\"3000\"/>";
  x += "</w:tblGrid>";
  for (const auto& r : rows) {
    x += "<w:tr>";
    // Each cell holds a paragraph even when its text is empty, since the format requires one in
    // every cell.
    for (const std::string& cell : r)
      x += "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr>" + Para(TextRun(cell, true)) + "</w:tc>";
    x += "</w:tr>";
  }
  return x + "</w:tbl>";
}
// A picture of w x h points with a title and alternative text; inline or floating.
inline std::string Picture(bool inlinePic, double w, double h, const std::string& title, const std::string& descr,
                           int id) {
  // Drawing sizes are in EMU, 12700 to the point: 200 points become 2540000. The cast cuts off any
  // fraction.
  const std::string cx = std::to_string(int64_t(w * 12700)), cy = std::to_string(int64_t(h * 12700));
  // A floating picture needs a position, here 20 points across (254000) and 10 points down
  // (127000). An inline one flows with the text and has none.
  std::string frame = inlinePic ? "<wp:inline>" : "<wp:anchor behindDoc=\"0\" distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\" relativeHeight=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>254000</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>127000</wp:posOffset></wp:positionV>";
  frame += "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/>";
  // The schema fixes the order of children: the wrapping mode stands between the extent and docPr,
  // and only in an anchor.
  if (!inlinePic) frame += "<wp:wrapNone/>";
  // An empty title or alternative text leaves its attribute out altogether. The id should differ
  // between the pictures of one document.
  frame += "<wp:docPr id=\"" + std::to_string(id) + "\" name=\"P" + std::to_string(id) + "\"" +
           (title.empty() ? "" : " title=\"" + title + "\"") + (descr.empty() ? "" : " descr=\"" + descr + "\"") + "/>";
  // The size is repeated in the shape's transform box, so a picture carries it in two places that
  // agree.
  frame += "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
           "<pic:nvPicPr><pic:cNvPr id=\"" + std::to_string(id) + "\" name=\"P\"/><pic:cNvPicPr/></pic:nvPicPr>"
           "<pic:blipFill><a:blip r:embed=\"rIdPh\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
           "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm>"
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>";
  frame += inlinePic ? "</wp:inline>" : "</wp:anchor>";
  return "<w:r><w:drawing>" + frame + "</w:drawing></w:r>";
}

// A workbook: sheets given as their sheetData rows XML (and extra XML after sheetData);
// shared strings as listed; the active tab.
struct SheetSpec {
  // All three are raw XML text. What is in after follows sheetData directly, which is where merged
  // cells and the drawing reference belong.
  std::string name, rows, after;
};
inline office::Package Xlsx(const std::vector<SheetSpec>& sheets, const std::vector<std::string>& shared = {},
                            int activeTab = 0) {
  office::Package p;
  // Types, workbook and relationships grow side by side in the loop below and are closed and
  // stored after it.
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  // The active tab counts from 0, so 1 makes the second sheet the active one.
  std::string book =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><bookViews><workbookView activeTab=\"" +
      std::to_string(activeTab) + "\"/></bookViews><sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < sheets.size(); ++i) {
    // One number ties a sheet together: the first gets sheet1.xml, sheetId 1 and rId1. The three
    // lists must use the same one, or the workbook would point to the wrong part.
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    book += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    p.Set("xl/worksheets/sheet" + n + ".xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
              sheets[i].rows + "</sheetData>" + sheets[i].after + "</worksheet>");
  }
  // The id has no number, so it cannot clash with a sheet's rId1, rId2 and so on.
  rels += "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // The position in the list is the index that SharedCell writes: cell value 1 means the second
  // string.
  for (const std::string& s : shared) sst += "<si><t xml:space=\"preserve\">" + s + "</t></si>";
  sst += "</sst>";
  p.Set("[Content_Types].xml", types + "</Types>");
  p.Set("_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>");
  p.Set("xl/workbook.xml", book + "</sheets></workbook>");
  p.Set("xl/_rels/workbook.xml.rels", rels);
  // Written even for an empty list, because the content types and the relationships name this part
  // in any case.
  p.Set("xl/sharedStrings.xml", sst);
  return p;
}
// A cell holding shared string s, or an inline text, or a number, or a formula.
inline std::string SharedCell(const std::string& ref, int s, int style = 0) {
  // t="s" makes the value an index into the shared strings; without it the cell would be the plain
  // number. Style 0 is the default format and is left out.
  return "<c r=\"" + ref + "\"" + (style ? " s=\"" + std::to_string(style) + "\"" : "") + " t=\"s\"><v>" +
         std::to_string(s) + "</v></c>";
}
inline std::string FormulaCell(const std::string& ref, const std::string& f) {
  // The formula goes in as raw XML, so & must be given as &amp;. No cached result is stored with
  // it.
  return "<c r=\"" + ref + "\"><f>" + f + "</f></c>";
}

// The data of n images with the given rows and columns: cell (i, r, c) = "i.r.c".
inline report::ReportData Data(size_t images, size_t rows, size_t columns) {
  report::ReportData d;
  for (size_t i = 0; i < images; ++i) {
    // The 4 to 1 shape makes fitted sizes easy to foresee: a 200 x 200 box gives 200 x 50.
    QImage img(40, 10, QImage::Format_RGB32);
    // The red part is 0 for the first image and 50 for the second, so neighbouring images can be
    // told apart.
    img.fill(QColor(int(50 * i) % 256, 100, 150));
    d.images.push_back(img);
    report::ReportTable t;
    for (size_t r = 0; r < rows; ++r) {
      std::vector<std::string> row;
      // Names count from 1 as the placeholders do: the second image's first row and third column
      // read "2.1.3".
      for (size_t c = 0; c < columns; ++c)
        row.push_back(std::to_string(i + 1) + "." + std::to_string(r + 1) + "." + std::to_string(c + 1));
      t.rows.push_back(row);
    }
    // Tables and images are added in step, so the same index means the same image in both. With 0
    // rows the table is there but empty.
    d.tables.push_back(t);
  }
  // One set of headers serves all images. The field texts are left unset; a test that fills fields
  // directly assigns them.
  for (size_t c = 0; c < columns; ++c) d.headers.push_back("H" + std::to_string(c + 1));
  return d;
}

// The texts of a document's paragraphs (runs joined), in order.
inline std::vector<std::string> Paragraphs(const pugi::xml_document& doc) {
  std::vector<std::string> out;
  for (pugi::xpath_node p : doc.select_nodes("//w:p")) {
    std::string text;
    for (pugi::xpath_node t : p.node().select_nodes(".//w:t")) {
      // The search also reaches text in paragraphs nested deeper, as in a text box. Climbing to
      // the nearest w:p gives each text to one paragraph only; otherwise nested text would appear
      // twice.
      pugi::xml_node owner = t.node().parent();
      while (owner && std::string(owner.name()) != "w:p") owner = owner.parent();
      if (owner == p.node()) text += t.node().text().get();
    }
    // Empty paragraphs are kept as "", so positions in the result match those in the document.
    out.push_back(text);
  }
  return out;
}

inline pugi::xml_document Parse(const office::Package& p, const std::string& part) {
  pugi::xml_document doc;
  const std::string* text = p.Find(part);
  // A missing or broken part marks the test as failed but does not stop it; the caller then goes
  // on with whatever was parsed, possibly an empty document.
  EXPECT_TRUE(text && office::ParseXml(*text, doc)) << part;
  return doc;
}

// Runs a python3 script with the file as its argument; its output, or nullopt with the skip
// reason when the reader module is not installed.
inline bool HavePythonModule(const char* module) {
  // The exit status tells whether the import worked. This is the same interpreter that RunPython
  // starts, so the answer holds for it too.
  const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
inline std::string RunPython(const std::string& script, const std::string& file) {
  QTemporaryDir dir;
  // The script goes into a file and not on the command line, so its quotes need no escaping for
  // the shell.
  const std::string path = dir.filePath("check.py").toStdString();
  // The unnamed stream closes at the end of this statement, which puts the whole script on disk
  // before python starts.
  std::ofstream(path) << script;
  // Errors join the normal output, so a python traceback shows up in the failed comparison.
  const std::string cmd = "/usr/bin/python3 " + path + " '" + file + "' 2>&1";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // Waits for python to end; the folder with the script is removed only after that, on return.
    pclose(f);
  }
  // Empty when the shell could not be started, or when the script printed nothing.
  return out;
}

}  // namespace reportfix
