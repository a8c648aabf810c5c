// Report filling of a document and a workbook with 10 images x 500 rows x 20 columns (a table
// placeholder and a cell placeholder in the text for every cell), beside:
// - the bound: reading, parsing, serialising and zipping the same output without filling
//   (goal: filling costs at most 2x);
// - a naive filler that replaces each placeholder by a search over the whole part, as the
//   office programs' replace calls do, at 10 x 50 x 20 (it grows with the square);
// - for the workbook, openpyxl loading the same template, writing the same values and saving
//   (goal: faster);
// - ours at a tenth of the rows (goal: 10 x the rows costs at most 12 x the time).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include "app/report/DocxFiller.h"
#include "app/report/XlsxFiller.h"
#include "bench/BenchRatio.h"
#include "platform/office/Package.h"

namespace {

// The workbook template makes each column name from a single letter, so kColumns can be at most
// 26. The script text in BM_OpenpyxlXlsx repeats both numbers as literals and has to change
// together with them.
constexpr int kImages = 10, kColumns = 20;

// Created on first use, which happens inside a running benchmark and so after main has made the
// application object. The directory and everything written into it are removed when the static is
// destroyed at exit. All the benchmarks share it, so each kind of output has its own file name and
// is overwritten on every pass.
QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

// Image, row and column all count from 1, so the text starts with {{MT.1.1.1}} and, for 500 rows,
// ends with {{MT.10.500.20}}: 10 x 500 x 20 = 100,000 tokens, each followed by a space.
std::string CellTokens(int rows) {
  std::string text;
  for (int i = 1; i <= kImages; ++i)
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        text += "{{MT." + std::to_string(i) + "." + std::to_string(r) + "." + std::to_string(c) + "}} ";
  return text;
}

// Every image gets the same table. Row and column count from 0 here but from 1 in the
// placeholders, so rows[0][0] of the first table belongs to {{MT.1.1.1}}.
report::ReportData Data(int rows) {
  report::ReportData d;
  for (int i = 0; i < kImages; ++i) {
    report::ReportTable t;
    for (int r = 0; r < rows; ++r) {
      std::vector<std::string> row;
      // std::to_string of a double writes six decimals: r = 3 and c = 2 give "2.750000". The
      // openpyxl script computes its values by the same formula and must follow any change to it.
      for (int c = 0; c < kColumns; ++c) row.push_back(std::to_string(r * 0.25 + c));
      t.rows.push_back(std::move(row));
    }
    d.tables.push_back(std::move(t));
  }
  for (int c = 0; c < kColumns; ++c) d.headers.push_back("H" + std::to_string(c));
  return d;
}

// Builds the smallest package of the chosen kind part by part, writes it to the shared directory
// and returns its path. The content depends only on the two arguments, so benchmarks that ask for
// the same template simply write the same file again.
std::string TemplateFile(bool workbook, int rows) {
  office::Package p;
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  if (!workbook) {
    p.Set("[Content_Types].xml", head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    p.Set("_rels/.rels", head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
    std::string grid, cells;
    for (int c = 0; c < kColumns; ++c) grid += "<w:gridCol w:w=\"500\"/>";
    // The table is a single row with {{MT}} in its first cell. The other 19 cells hold an empty
    // paragraph, because the format requires one in every cell.
    cells = "<w:tc><w:p><w:r><w:t>{{MT}}</w:t></w:r></w:p></w:tc>";
    for (int c = 1; c < kColumns; ++c) cells += "<w:tc><w:p/></w:tc>";
    p.Set("word/document.xml", head + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
          "<w:p><w:r><w:t xml:space=\"preserve\">" + CellTokens(rows) + "</w:t></w:r></w:p>"
          "<w:tbl><w:tblGrid>" + grid + "</w:tblGrid><w:tr>" + cells + "</w:tr></w:tbl><w:sectPr/></w:body></w:document>");
  } else {
    p.Set("[Content_Types].xml", head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
          "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
    p.Set("_rels/.rels", head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    p.Set("xl/workbook.xml", head + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rel +
          "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    p.Set("xl/_rels/workbook.xml.rels", head + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    // The table placeholder in A1, then one row of cell placeholders per measurement.
    std::string sheet = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>{{MT}}</t></is></c></row>";
    // The sheet row runs on across the images, below the table placeholder in row 1. With 500
    // rows, image 1 fills rows 2 to 501, image 2 starts at 502 and the last row is 5001.
    int at = 2;
    for (int i = 1; i <= kImages; ++i)
      for (int r = 1; r <= rows; ++r, ++at) {
        sheet += "<row r=\"" + std::to_string(at) + "\">";
        for (int c = 1; c <= kColumns; ++c)
          sheet += "<c r=\"" + std::string(1, char('A' + c - 1)) + std::to_string(at) + "\" t=\"inlineStr\"><is><t>{{MT." +
                   std::to_string(i) + "." + std::to_string(r) + "." + std::to_string(c) + "}}</t></is></c>";
        sheet += "</row>";
      }
    p.Set("xl/worksheets/sheet1.xml", head + "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
          sheet + "</sheetData></worksheet>");
  }
  // Kind and row count are both part of the name, as in t1-500.xlsx or t0-50.docx, so templates of
  // different sizes do not overwrite each other.
  const std::string path = Dir().filePath(QString("t%1-%2.%3").arg(workbook).arg(rows).arg(workbook ? "xlsx" : "docx")).toStdString();
  p.Write(path);
  return path;
}

// The template and the data are made before the loop, so the timed part is loading, filling and
// writing.
void Fill(benchmark::State& state, bool workbook) {
  const int rows = int(state.range(0));
  const std::string in = TemplateFile(workbook, rows), out = Dir().filePath("out").toStdString();
  const report::ReportData data = Data(rows);
  for (auto _ : state) {
    // A new package is loaded on each pass because filling changes it in place; a reused one would
    // have its placeholders already replaced.
    office::Package p;
    p.Load(in);
    workbook ? report::FillXlsx(p, data) : report::FillDocx(p, data);
    p.Write(out);
  }
}
void BM_FillDocx(benchmark::State& s) { Fill(s, false); }
void BM_FillXlsx(benchmark::State& s) { Fill(s, true); }

// The bound: the filled output read, its parts parsed and written back, and zipped.
void Bound(benchmark::State& state, bool workbook) {
  const int rows = int(state.range(0));
  const std::string filled = Dir().filePath("filled").toStdString(), out = Dir().filePath("out2").toStdString();
  {
    // Filling happens once here, outside the timing, and the block frees this package before the
    // loop starts.
    office::Package p;
    p.Load(TemplateFile(workbook, rows));
    workbook ? report::FillXlsx(p, Data(rows)) : report::FillDocx(p, Data(rows));
    p.Write(filled);
  }
  for (auto _ : state) {
    office::Package p;
    p.Load(filled);
    for (const std::string& name : p.Names()) {
      // Only parts ending in .xml are parsed and written back; the .rels parts go through as
      // loaded. The length test comes first because size() - 4 would wrap around for a shorter
      // name.
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
      pugi::xml_document doc;
      office::ParseXml(*p.Find(name), doc);
      p.Set(name, office::XmlText(doc));
    }
    p.Write(out);
  }
}
void BM_BoundDocx(benchmark::State& s) { Bound(s, false); }
void BM_BoundXlsx(benchmark::State& s) { Bound(s, true); }

// Each cell's two placeholder forms searched over the whole part, replaced where found.
void BM_NaiveDocx(benchmark::State& state) {
  const int rows = int(state.range(0));
  const std::string in = TemplateFile(false, rows), out = Dir().filePath("out3").toStdString();
  const report::ReportData data = Data(rows);
  for (auto _ : state) {
    office::Package p;
    p.Load(in);
    std::string text = *p.Find("word/document.xml");
    for (int i = 0; i < kImages; ++i)
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kColumns; ++c) {
          const std::string& value = data.tables[size_t(i)].rows[size_t(r)][size_t(c)];
          // The second form counts rows from the end: with 50 rows, r = 0 gives -50 and r = 49
          // gives -1. The template has only the first form, so the second search runs through the
          // whole text and finds nothing. The closing braces keep column 1 from matching inside
          // column 10. After a replacement the search resumes behind the inserted value.
          for (const std::string& token :
               {"{{MT." + std::to_string(i + 1) + "." + std::to_string(r + 1) + "." + std::to_string(c + 1) + "}}",
                "{{MT." + std::to_string(i + 1) + "." + std::to_string(r - rows) + "." + std::to_string(c + 1) + "}}"})
            for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
              text.replace(at, token.size(), value);
        }
    p.Set("word/document.xml", text);
    p.Write(out);
  }
}

// openpyxl: the same template loaded, the same values written from the placeholder's row, saved.
void BM_OpenpyxlXlsx(benchmark::State& state) {
  const int rows = int(state.range(0));
  const std::string in = TemplateFile(true, rows), out = Dir().filePath("out4.xlsx").toStdString();
  const std::string script = Dir().filePath("fill.py").toStdString();
  // Inserting images * rows - 1 rows at the top makes room for the expanded table: with 500 rows,
  // the placeholder moves from row 1 to 5000 and the cell rows to 5001 through 10000. The loop
  // then overwrites all 10000 rows, and k restarts at 0 for each image. The clock starts after the
  // imports, so interpreter start-up is not counted.
  std::ofstream(script) << "import sys, time, openpyxl\n"
                           "rows, images, columns = int(sys.argv[3]), 10, 20\n"
                           "t = time.perf_counter()\n"
                           "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.worksheets[0]\n"
                           "ws.insert_rows(1, images * rows - 1)\n"
                           "for r in range(1, 2 * images * rows + 1):\n"
                           "  k = (r - 1) % rows\n"
                           "  for c in range(columns): ws.cell(row=r, column=c + 1, value=k * 0.25 + c)\n"
                           "wb.save(sys.argv[2])\n"
                           "print(time.perf_counter() - t)\n";
  const std::string cmd = "/usr/bin/python3 " + script + " " + in + " " + out + " " + std::to_string(rows);
  for (auto _ : state) {
    double seconds = 0;
    // The script prints its own elapsed seconds. If it cannot be started or prints no number,
    // seconds stays 0, which the check below treats as failure.
    if (FILE* f = popen(cmd.c_str(), "r")) {
      if (std::fscanf(f, "%lf", &seconds) != 1) seconds = 0;
      pclose(f);
    }
    if (seconds <= 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("python3-openpyxl is not installed");
      break;
    }
    // The time measured inside the script is reported in place of the wall time of the whole
    // process.
    state.SetIterationTime(seconds);
  }
}

void Manual(benchmark::internal::Benchmark* b) { bench::ManualMinimum<500>(b); }

}  // namespace

BENCHMARK(BM_FillDocx)->Arg(50)->Arg(500)->Apply(bench::Steady);
BENCHMARK(BM_BoundDocx)->Arg(500)->Apply(bench::Steady);
// Only the small size is run: ten times the rows means ten times the searches over about ten times
// the text, roughly 100 times the work.
BENCHMARK(BM_NaiveDocx)->Arg(50)->Apply(bench::Steady);
BENCHMARK(BM_FillXlsx)->Arg(50)->Arg(500)->Apply(bench::Steady);
BENCHMARK(BM_BoundXlsx)->Arg(500)->Apply(bench::Steady);
BENCHMARK(BM_OpenpyxlXlsx)->Arg(500)->Apply(Manual);

// The comma expression makes every Ratio call during static initialisation, before main runs the
// benchmarks, and leaves 0 in the variable. Each string is a benchmark function and its argument,
// so renaming a function or changing an Arg above means changing it here too.
static int ratios = (bench::Ratio("BM_FillDocx/500", "BM_BoundDocx/500"), bench::Ratio("BM_FillDocx/50", "BM_NaiveDocx/50"),
                     bench::Ratio("BM_FillDocx/500", "BM_FillDocx/50"), bench::Ratio("BM_FillXlsx/500", "BM_BoundXlsx/500"),
                     bench::Ratio("BM_FillXlsx/500", "BM_OpenpyxlXlsx/500"), bench::Ratio("BM_FillXlsx/500", "BM_FillXlsx/50"), 0);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::RunWithRatios(argc, argv);
  return 0;
}
