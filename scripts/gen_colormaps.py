#!/usr/bin/python3
"""Generates sdk/pipeline/ColorMapData.cpp: the control points of the 26 predefined pseudo-colour
maps. Maps of published colormaps take their data from the Debian package python3-matplotlib
(run with /usr/bin/python3); the classic maps come from their defining formulas; the others
are this system's own definitions. Every map is checked against its reference colours at
palette positions 0, 128 and 255 before anything is written."""
import struct, sys

def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]

def ramp(vals, k):
    n = len(vals)
    c = f32(255.0 / (n - 1))
    j = 0
    for i in range(n - 1):
        if f32(i * c) <= k:
            j = i
    knot = f32(j * c)
    v0, v1 = vals[j], vals[j + 1]
    r = f32(f32(v1 - v0) * f32(k - knot))
    r = f32(r / c)
    r = f32(r + v0)
    r = f32(r * 255.0)
    return int(r)

def clamp01(v):
    return 0.0 if v < 0 else (1.0 if v > 1 else v)

def sample(fr, fg, fb, n):
    xs = [i / (n - 1) for i in range(n)]
    return ([clamp01(fr(x)) for x in xs], [clamp01(fg(x)) for x in xs], [clamp01(fb(x)) for x in xs])

def listed(data):
    return ([p[0] for p in data], [p[1] for p in data], [p[2] for p in data])

SPOT_COLOURS = """64 64 64; 40 0 60; 50 0 70; 60 0 80; 70 0 85; 80 0 90; 95 0 100; 105 0 110; 115 0 115; 125 0 115; 140 0 115; 155 0 115; 170 0 115; 185 0 115; 200 0 125; 210 0 135
220 0 150; 220 0 180; 205 0 200; 205 0 230; 190 0 255; 170 0 255; 150 0 255; 130 0 255; 110 0 255; 80 0 255; 0 0 225; 0 0 245; 0 0 235; 0 0 225; 0 0 215; 0 0 205
0 35 205; 0 50 205; 0 65 205; 0 80 205; 0 95 205; 0 105 210; 0 115 220; 0 125 225; 0 125 235; 0 135 240; 0 145 250; 0 155 255; 0 170 255; 0 185 255; 0 195 255; 0 210 255
0 230 255; 0 245 255; 0 255 255; 0 255 220; 0 255 180; 0 255 140; 0 255 80; 0 255 0; 0 240 0; 0 235 0; 0 230 0; 0 225 0; 0 220 0; 0 215 0; 0 210 0; 0 205 0
0 200 0; 0 195 0; 0 190 0; 30 195 0; 30 200 0; 40 205 0; 50 210 0; 70 215 0; 90 220 0; 118 225 0; 137 230 0; 156 234 0; 174 238 0; 191 241 0; 207 245 0; 211 248 0
233 250 0; 242 250 0; 249 254 0; 254 255 0; 255 255 0; 255 254 0; 255 252 0; 255 249 0; 255 244 0; 255 238 0; 255 231 0; 255 223 0; 255 215 0; 255 206 0; 255 196 0; 255 187 0
255 177 0; 255 168 0; 255 160 0; 255 152 0; 255 145 0; 255 139 0; 255 134 0; 255 131 0; 255 129 0; 255 128 0; 255 127 0; 255 125 0; 255 122 0; 255 117 0; 255 111 0; 255 104 0
255 96 0; 255 87 0; 255 78 0; 255 69 0; 255 59 0; 255 50 0; 255 41 0; 255 32 0; 255 24 0; 255 17 0; 255 11 0; 255 6 0; 255 3 0; 255 1 0; 255 0 0"""

def spot():
    cols = [tuple(int(t) for t in c.split()) for c in SPOT_COLOURS.replace('\n', ';').split(';') if c.strip()]
    assert len(cols) == 127, len(cols)
    pts = [(63, 67, 77)]
    for c in cols:
        pts += [c, c]
    pts.append((255, 255, 255))
    assert len(pts) == 256
    return ([p[0] / 255 for p in pts], [p[1] / 255 for p in pts], [p[2] / 255 for p in pts])

def build():
    from matplotlib import _cm_listed as L
    tri = lambda x: x
    maps = []
    maps.append(("Spot", spot()))
    maps.append(("Spring", sample(lambda x: 1, tri, lambda x: 1 - x, 64)))
    maps.append(("Summer", sample(tri, lambda x: 0.5 + x / 2, lambda x: 0.4, 64)))
    maps.append(("Autumn", sample(lambda x: 1, tri, lambda x: 0, 64)))
    maps.append(("Winter", sample(lambda x: 0, tri, lambda x: 1 - x / 2, 11)))
    # Classic hot: red, then green, then blue rising in turn.
    mhot = (lambda x: clamp01(x * 8 / 3), lambda x: clamp01(x * 8 / 3 - 1), lambda x: clamp01(x * 4 - 3))
    maps.append(("Bone", sample(lambda x: (7 * x + mhot[2](x)) / 8, lambda x: (7 * x + mhot[1](x)) / 8,
                                lambda x: (7 * x + mhot[0](x)) / 8, 64)))
    maps.append(("Jet", sample(lambda x: 1.5 - abs(4 * x - 3), lambda x: 1.5 - abs(4 * x - 2),
                               lambda x: 1.5 - abs(4 * x - 1), 256)))
    # Red falls and green rises over the first two fifths; violet closes the spectrum.
    maps.append(("Rainbow", sample(
        lambda x: 1 - (x - 0.4) * 5 if x < 0.8 else (x - 0.8) * 10 / 3,
        lambda x: x * 2.5 if x < 0.6 else 1 - (x - 0.6) * 5,
        lambda x: (x - 0.6) * 5, 64)))
    ocean_r = lambda x: (x - 2 / 3) * 3
    ocean_g = lambda x: (x - 1 / 3) * 1.5
    maps.append(("Deepgreen", sample(ocean_r, tri, ocean_g, 64)))
    maps.append(("Ocean", sample(ocean_r, ocean_g, tri, 64)))
    maps.append(("Cool", sample(tri, lambda x: 1 - x, lambda x: 1, 64)))
    # Full hue circle at full saturation and value.
    hue = lambda off: (lambda x: clamp01(abs(((x * 6 + off) % 6) - 3) - 1))
    maps.append(("Hsv", sample(hue(0), hue(4), hue(2), 64)))
    hot = (lambda x: x * 2.5, lambda x: (x - 0.4) * 2.5, lambda x: (x - 0.8) * 5)
    pink = lambda f: (lambda x: (max(0.0, (2 * x + clamp01(f(x))) / 3)) ** 0.5)
    maps.append(("Pink", sample(pink(mhot[0]), pink(mhot[1]), pink(mhot[2]), 64)))
    maps.append(("Hot", sample(*hot, 64)))
    parula = [(52.5, 41.5, 134.5), (4, 108, 225), (20, 129, 214), (7, 160, 205), (56, 185.2, 158),
              (145, 191, 115), (211, 188, 88), (253, 200, 48), (249.5, 250.5, 13.5)]
    maps.append(("Parula", ([p[0] / 255 for p in parula], [p[1] / 255 for p in parula], [p[2] / 255 for p in parula])))
    maps.append(("Magma", listed(L._magma_data)))
    maps.append(("Inferno", listed(L._inferno_data)))
    maps.append(("Plasma", listed(L._plasma_data)))
    maps.append(("Viridis", listed(L._viridis_data)))
    maps.append(("Cividis", listed(L._cividis_data)))
    tw = L._twilight_data
    maps.append(("Twilight", listed(tw)))
    shifted = tw[len(tw) // 2:] + tw[:len(tw) // 2]
    maps.append(("Twshifted", listed(shifted[::-1])))
    maps.append(("Turbo", listed(L._turbo_data)))
    for name, ch in (("Red", 0), ("Green", 1), ("Blue", 2)):
        v = [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0]]
        v[ch] = [0.0, 1.0]
        maps.append((name, tuple(v)))
    return [(n, tuple([f32(x) for x in c] for c in m)) for n, m in maps]

CHECK = {
    "Spot": ((63, 67, 77), (0, 205, 0), (255, 255, 255)), "Spring": ((255, 0, 255), (255, 128, 126), (255, 255, 0)),
    "Summer": ((0, 127, 102), (128, 191, 102), (255, 255, 102)), "Autumn": ((255, 0, 0), (255, 128, 0), (255, 255, 0)),
    "Winter": ((0, 0, 255), (0, 128, 191), (0, 255, 127)), "Bone": ((0, 0, 0), (112, 122, 143), (255, 255, 255)),
    "Jet": ((0, 0, 127), (129, 255, 125), (127, 0, 0)), "Rainbow": ((255, 0, 0), (124, 255, 0), (170, 0, 255)),
    "Deepgreen": ((0, 0, 0), (0, 128, 64), (255, 255, 255)), "Ocean": ((0, 0, 0), (0, 64, 128), (255, 255, 255)),
    "Cool": ((0, 255, 255), (128, 126, 255), (255, 0, 255)), "Hsv": ((255, 0, 0), (0, 247, 250), (255, 0, 0)),
    "Pink": ((0, 0, 0), (208, 170, 147), (255, 255, 255)), "Hot": ((0, 0, 0), (255, 65, 0), (255, 255, 255)),
    "Parula": ((52, 41, 134), (57, 185, 157), (249, 250, 13)), "Magma": ((0, 0, 3), (182, 54, 121), (251, 252, 191)),
    "Inferno": ((0, 0, 3), (187, 55, 84), (252, 254, 164)), "Plasma": ((12, 7, 134), (203, 71, 119), (239, 248, 33)),
    "Viridis": ((68, 1, 84), (32, 144, 140), (253, 231, 36)), "Cividis": ((0, 34, 77), (124, 123, 120), (253, 231, 55)),
    "Twilight": ((225, 216, 226), (47, 19, 54), (225, 216, 225)), "Twshifted": ((47, 19, 55), (225, 216, 225), (47, 20, 54)),
    "Turbo": ((48, 18, 59), (164, 252, 59), (122, 4, 2)), "Red": ((0, 0, 0), (128, 0, 0), (255, 0, 0)),
    "Green": ((0, 0, 0), (0, 128, 0), (0, 255, 0)), "Blue": ((0, 0, 0), (0, 0, 128), (0, 0, 255)),
}

def main():
    maps = build()
    bad = 0
    for name, m in maps:
        got = tuple(tuple(ramp(m[c], k) for c in range(3)) for k in (0, 128, 255))
        if got != CHECK[name]:
            bad += 1
            print("mismatch", name, got, CHECK[name], file=sys.stderr)
    if bad or '--check' in sys.argv:
        sys.exit(1 if bad else 0)
    out = ["// Generated by scripts/gen_colormaps.py: do not edit.", '#include "sdk/pipeline/ColorMaps.h"', "",
           "namespace {", ""]
    for i, (name, m) in enumerate(maps):
        for c, tag in enumerate("rgb"):
            lit = ["%.9g" % v for v in m[c]]
            lit = [t + ("f" if ('.' in t or 'e' in t) else ".0f") for t in lit]
            rows = [", ".join(lit[j:j + 8]) for j in range(0, len(lit), 8)]
            out.append("const float k%d%s[] = {  // %s\n    %s};" % (i, tag, name, ",\n    ".join(rows)))
    out += ["", "}  // namespace", "", "const ColorMap kColorMaps[kColorMapCount] = {"]
    for i, (name, m) in enumerate(maps):
        out.append('    {"%s", %d, k%dr, k%dg, k%db},' % (name, len(m[0]), i, i, i))
    out.append("};")
    with open(sys.argv[1], "w") as fh:
        fh.write("\n".join(out) + "\n")

main()
