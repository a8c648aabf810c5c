#!/usr/bin/env python3
"""Writes the default report templates of this folder (Quarvel.docx, Quarvel.xlsx).

They are written by hand as the ZIP of XML parts an office program saves, so that they stay
small and their placeholders sit in single runs and cells. Run from this folder:
    python3 make-templates.py
"""
import struct
import zipfile
import zlib

RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def png(width, height, grey):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([grey]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def docx():
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    ns = (f'xmlns:w="{w}" xmlns:r="{OFFICE}" '
          'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
          'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
          'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')

    def para(text, style=None):
        ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
        return f'<w:p>{ppr}<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'

    cx, cy = 4 * 914400, 3 * 914400  # 4 x 3 inches
    picture = (
        '<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">'
        f'<wp:extent cx="{cx}" cy="{cy}"/><wp:docPr id="1" name="Image" title="{{{{IP}}}}"/>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
        '<pic:nvPicPr><pic:cNvPr id="2" name="Image"/><pic:cNvPicPr/></pic:nvPicPr>'
        '<pic:blipFill><a:blip r:embed="rIdImage"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
        f'<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>'
        '</wp:inline></w:drawing></w:r></w:p>')
    border = ''.join(f'<w:{s} w:val="single" w:sz="4" w:space="0" w:color="808080"/>'
                     for s in ("top", "left", "bottom", "right", "insideH", "insideV"))
    cell = ('<w:tc><w:tcPr><w:tcW w:w="9000" w:type="dxa"/></w:tcPr><w:p><w:r>{rpr}'
            '<w:t>{text}</w:t></w:r></w:p></w:tc>')
    table = (f'<w:tbl><w:tblPr><w:tblW w:w="9000" w:type="dxa"/><w:tblBorders>{border}</w:tblBorders></w:tblPr>'
             '<w:tblGrid><w:gridCol w:w="9000"/></w:tblGrid>'
             '<w:tr>' + cell.format(rpr="<w:rPr><w:b/></w:rPr>", text="{{MH}}") + '</w:tr>'
             '<w:tr>' + cell.format(rpr="", text="{{MT}}") + '</w:tr></w:tbl>')
    body = (para("Measurement report", "Title") + para("Date: {{SD}}") + para("Length unit: {{LU}}") + picture +
            para("") + table + para("") +
            '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>'
            '<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="0" w:footer="0" w:gutter="0"/>'
            '</w:sectPr>')
    styles = (HEAD + f'<w:styles xmlns:w="{w}"><w:style w:type="paragraph" w:default="1" w:styleId="Normal">'
              '<w:name w:val="Normal"/><w:rPr><w:sz w:val="22"/></w:rPr></w:style>'
              '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>'
              '<w:rPr><w:b/><w:sz w:val="40"/></w:rPr></w:style></w:styles>')
    write("Quarvel.docx", [
        ("[Content_Types].xml", HEAD +
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="png" ContentType="image/png"/>'
         '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
         '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
         '</Types>'),
        ("_rels/.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rId1" Type="{OFFICE}/officeDocument" Target="word/document.xml"/></Relationships>'),
        ("word/_rels/document.xml.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rIdStyles" Type="{OFFICE}/styles" Target="styles.xml"/>'
         f'<Relationship Id="rIdImage" Type="{OFFICE}/image" Target="media/placeholder.png"/></Relationships>'),
        ("word/document.xml", HEAD + f"<w:document {ns}><w:body>{body}</w:body></w:document>"),
        ("word/styles.xml", styles),
        ("word/media/placeholder.png", png(4, 3, 200)),
    ])


def xlsx():
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    strings = ["Measurement report", "Date", "{{SD}}", "Length unit", "{{LU}}", "{{MH}}", "{{MT}}"]
    sst = "".join(f"<si><t>{s}</t></si>" for s in strings)

    def s(ref, index, style=0):
        return f'<c r="{ref}" t="s"' + (f' s="{style}"' if style else "") + f"><v>{index}</v></c>"

    rows = (f'<row r="1">{s("A1", 0, 1)}</row><row r="2">{s("A2", 1)}{s("B2", 2)}</row>'
            f'<row r="3">{s("A3", 3)}{s("B3", 4)}</row><row r="5">{s("A5", 5, 1)}</row>'
            f'<row r="6">{s("A6", 6)}</row>')
    cx, cy = 4 * 914400, 3 * 914400
    drawing = (HEAD + '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
               f'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="{OFFICE}">'
               '<xdr:oneCellAnchor><xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row>'
               f'<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx="{cx}" cy="{cy}"/>'
               '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Image" title="{{IP}}"/><xdr:cNvPicPr/></xdr:nvPicPr>'
               '<xdr:blipFill><a:blip r:embed="rIdImage"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>'
               f'<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
               '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>'
               '</xdr:oneCellAnchor></xdr:wsDr>')
    styles = (HEAD + f'<styleSheet xmlns="{main}"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
              '<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
              '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
              '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>'
              '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
    write("Quarvel.xlsx", [
        ("[Content_Types].xml", HEAD +
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="png" ContentType="image/png"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
         '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
         '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
         '<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
         '</Types>'),
        ("_rels/.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rId1" Type="{OFFICE}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        ("xl/workbook.xml", HEAD + f'<workbook xmlns="{main}" xmlns:r="{OFFICE}"><sheets>'
         '<sheet name="Report" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rId1" Type="{OFFICE}/worksheet" Target="worksheets/sheet1.xml"/>'
         f'<Relationship Id="rId2" Type="{OFFICE}/sharedStrings" Target="sharedStrings.xml"/>'
         f'<Relationship Id="rId3" Type="{OFFICE}/styles" Target="styles.xml"/></Relationships>'),
        ("xl/worksheets/sheet1.xml", HEAD + f'<worksheet xmlns="{main}" xmlns:r="{OFFICE}">'
         '<cols><col min="1" max="4" width="16" customWidth="1"/></cols>'
         f'<sheetData>{rows}</sheetData><drawing r:id="rId1"/></worksheet>'),
        ("xl/worksheets/_rels/sheet1.xml.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rId1" Type="{OFFICE}/drawing" Target="../drawings/drawing1.xml"/></Relationships>'),
        ("xl/drawings/drawing1.xml", drawing),
        ("xl/drawings/_rels/drawing1.xml.rels", HEAD + f'<Relationships xmlns="{RELS}">'
         f'<Relationship Id="rIdImage" Type="{OFFICE}/image" Target="../media/placeholder.png"/></Relationships>'),
        ("xl/media/placeholder.png", png(4, 3, 200)),
        ("xl/sharedStrings.xml", HEAD + f'<sst xmlns="{main}" count="{len(strings)}" uniqueCount="{len(strings)}">{sst}</sst>'),
        ("xl/styles.xml", styles),
    ])


if __name__ == "__main__":
    docx()
    xlsx()
