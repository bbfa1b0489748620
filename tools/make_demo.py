#!/usr/bin/env python3
"""Writes the bundled demo's sources: the two documents (demo.xml, loading.xml), the mesh data
(*.mesh, uncompressed mesh blobs) and the images (*.png) that the documents name, plus
objects.txt, which lists every object for the packing step, one a line: "compress FILE OBJECT" for
the documents and meshes, which the build turns into compressed objects with qvpack, and "store
FILE OBJECT" for the images, which go into the package as they are. Everything here is drawn or
computed by this script; the music beside it comes from make_demo_music.py.

Usage: make_demo.py OUTPUT_DIRECTORY

The demo runs 46 seconds in six parts, each with its own fog colour, which is also the colour the
screen is cleared to, so a picture of any part shows that colour wherever nothing is drawn:

    part  time (s)  what                                                    background
    A      0 -  8   bump-mapped torus, cubes placed along a spiral disc     deep blue
    B      8 - 16   a knot drawn into a texture, shown on a grid of panels  orange
    C     16 - 24   a flight over a terrain with a rain-rippled lake        teal
    D     24 - 32   a cube-mapped rippled sphere over a wave grid           purple
    E     32 - 40   a wall of animated textures, one from a quarter target  dark red
    F     40 - 46   the knot in four-unit multitexture and the end title    gold

PART_COLOURS below is the table of those colours; tests/player/demo_test.cpp checks the same
values in screenshots of the running demo.
"""
import math
import os
import struct
import sys
import zlib

# Background (fog and clear) colour of each part, 0..1, and its span in hundredths of a second.
PART_COLOURS = {
    "A": (0.06, 0.12, 0.40),
    "B": (0.55, 0.28, 0.06),
    "C": (0.12, 0.38, 0.32),
    "D": (0.30, 0.06, 0.36),
    "E": (0.42, 0.05, 0.08),
    "F": (0.75, 0.55, 0.20),
}
PART_SPANS = {"A": (0, 800), "B": (800, 1600), "C": (1600, 2400), "D": (2400, 3200),
              "E": (3200, 4000), "F": (4000, 4600)}
MUSIC_FILE = "quorvel_demo.xm"


# ---------------------------------------------------------------------------------------------
# Vector arithmetic

def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def normalize(a):
    length = math.sqrt(dot(a, a))
    if length < 1e-9:
        return (0.0, 1.0, 0.0)
    return (a[0] / length, a[1] / length, a[2] / length)


# ---------------------------------------------------------------------------------------------
# Meshes

class Mesh:
    def __init__(self, positions, tex_sets, normals, indices):
        self.positions = positions
        self.tex_sets = tex_sets
        self.normals = normals
        self.indices = indices

    def blob(self):
        """The mesh object's content: vertex count, set count, positions, the texture-coordinate
        sets, normals, then the 32-bit triangle indices, all little-endian."""
        n = len(self.positions)
        out = bytearray(struct.pack("<IB", n, len(self.tex_sets)))
        for p in self.positions:
            out += struct.pack("<3f", *p)
        for tex in self.tex_sets:
            for t in tex:
                out += struct.pack("<2f", *t)
        for normal in self.normals:
            out += struct.pack("<3f", *normal)
        for index in self.indices:
            out += struct.pack("<I", index)
        return bytes(out)


def surface(nu, nv, point, outward, repeat=(1.0, 1.0), extra_sets=0):
    """A grid surface of nu x nv cells over u, v in [0, 1], with duplicated seam vertices so that
    texture coordinates run straight across. Triangles face where `outward(u, v, p)` points (the
    passes cull back faces), normals come from the surface's own derivatives. Texture set 0 runs
    `repeat` times over the surface; every further set is set 0 shifted and scaled a little, so that
    the sets of a multitexture pass differ."""
    positions, normals, tex = [], [], []
    e = 1e-4
    flip = False
    for j in range(nv + 1):
        for i in range(nu + 1):
            u, v = i / nu, j / nv
            p = point(u, v)
            du = sub(point(u + e, v), point(u - e, v))
            dv = sub(point(u, v + e), point(u, v - e))
            n = cross(du, dv)
            if i == 0 and j == 0:
                flip = dot(n, outward(u, v, p)) < 0
            if flip:
                n = (-n[0], -n[1], -n[2])
            if dot(n, n) < 1e-18:
                n = outward(u, v, p)
            positions.append(p)
            normals.append(normalize(n))
            tex.append((u * repeat[0], v * repeat[1]))
    indices = []
    row = nu + 1
    for j in range(nv):
        for i in range(nu):
            a = j * row + i
            b, c, d = a + 1, a + 1 + row, a + row
            if flip:
                indices += [a, c, b, a, d, c]
            else:
                indices += [a, b, c, a, c, d]
    sets = [tex]
    for s in range(extra_sets):
        scale = 1.0 + 0.5 * (s + 1)
        sets.append([(t[0] * scale + 0.25 * (s + 1), t[1] * scale - 0.15 * (s + 1)) for t in tex])
    return Mesh(positions, sets, normals, indices)


def torus_mesh():
    big, small = 1.5, 0.55

    def point(u, v):
        a, b = u * 2 * math.pi, v * 2 * math.pi
        ring = big + small * math.cos(b)
        return (ring * math.cos(a), small * math.sin(b), ring * math.sin(a))

    def outward(u, v, p):
        a = u * 2 * math.pi
        return sub(p, (big * math.cos(a), 0.0, big * math.sin(a)))

    return surface(40, 20, point, outward, repeat=(4.0, 1.0), extra_sets=1)


def knot_curve(t):
    # A (2, 3) torus knot.
    a = t * 2 * math.pi
    r = 1.2 + 0.5 * math.cos(3 * a)
    return (r * math.cos(2 * a), 0.5 * math.sin(3 * a), r * math.sin(2 * a))


def knot_mesh():
    tube = 0.28

    def frame(u):
        c = knot_curve(u)
        tangent = normalize(sub(knot_curve(u + 1e-3), knot_curve(u - 1e-3)))
        side = normalize(cross(tangent, (0.0, 1.0, 0.0)))
        up = cross(side, tangent)
        return c, side, up

    def point(u, v):
        c, side, up = frame(u)
        b = v * 2 * math.pi
        return tuple(c[k] + tube * (math.cos(b) * side[k] + math.sin(b) * up[k]) for k in range(3))

    def outward(u, v, p):
        return sub(p, knot_curve(u))

    return surface(120, 10, point, outward, repeat=(8.0, 1.0), extra_sets=3)


def terrain_height(x, z):
    h = 1.4 * math.sin(x * 0.35) * math.cos(z * 0.3) + 0.8 * math.sin(x * 0.9 + z * 0.7)
    d = math.sqrt(x * x + z * z)
    return h + 0.012 * d * d - 2.2 * math.exp(-d * d / 60.0)


def terrain_mesh():
    size = 44.0

    def point(u, v):
        x, z = (u - 0.5) * size, (v - 0.5) * size
        return (x, terrain_height(x, z), z)

    return surface(44, 44, point, lambda u, v, p: (0.0, 1.0, 0.0), repeat=(6.0, 6.0), extra_sets=1)


def sphere_mesh():
    def point(u, v):
        a, b = u * 2 * math.pi, v * math.pi
        return (math.sin(b) * math.cos(a), math.cos(b), math.sin(b) * math.sin(a))

    mesh = surface(32, 16, point, lambda u, v, p: p, repeat=(2.0, 1.0))
    mesh.normals = [normalize(p) for p in mesh.positions]
    return mesh


def cube_mesh():
    positions, normals, tex, indices = [], [], [], []
    for axis in range(3):
        for sign in (1.0, -1.0):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            a = [0.0, 0.0, 0.0]
            a[(axis + 1) % 3] = 1.0
            b = list(cross(tuple(n), tuple(a)))
            base = len(positions)
            for (s, t) in ((0, 0), (1, 0), (1, 1), (0, 1)):
                positions.append(tuple(0.5 * n[k] + (s - 0.5) * a[k] + (t - 0.5) * b[k]
                                       for k in range(3)))
                normals.append(tuple(n))
                tex.append((float(s), float(t)))
            # Corners go round a, then b, and a x b = n, so they turn counter-clockwise seen from
            # outside.
            indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return Mesh(positions, [tex], normals, indices)


def quad_mesh():
    """The unit square from (0, 0) to (1, 1) in the XY plane, facing +Z; texture (0, 0) at the
    origin. Used with the orthographic layers (whose y runs downward, so rows of an image come out
    top to bottom) and, centred by its placement, as a panel in perspective."""
    positions = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)]
    tex = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
    return Mesh(positions, [tex], [(0.0, 0.0, 1.0)] * 4, [0, 1, 2, 0, 2, 3])


def panel_mesh():
    """A square of side 1 centred on the origin facing +Z, its texture upright in perspective."""
    positions = [(-0.5, -0.5, 0.0), (0.5, -0.5, 0.0), (0.5, 0.5, 0.0), (-0.5, 0.5, 0.0)]
    tex = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
    tex2 = [(2.0 * s, 2.0 * t) for (s, t) in tex]
    return Mesh(positions, [tex, tex2], [(0.0, 0.0, 1.0)] * 4, [0, 1, 2, 0, 2, 3])


def sign_mesh():
    """The panel with its texture turned over, so that an image (row 0 at the top) reads upright
    in perspective, where a render target (row 0 at the bottom) needs the panel's own."""
    mesh = panel_mesh()
    mesh.tex_sets = [[(s, 1.0 - t) for (s, t) in mesh.tex_sets[0]]]
    return mesh


# ---------------------------------------------------------------------------------------------
# Images

def png(width, height, channels, pixel):
    """A PNG of 8-bit RGB or RGBA pixels; `pixel(x, y)` gives a tuple of 0..255 values, row 0 at the
    top."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(max(0, min(255, int(c))) for c in pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = 2 if channels == 3 else 6
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    " ": ["00000"] * 7,
}


def text_image(text, width, height):
    """White block letters with a dark rim on a transparent ground, centred, as RGBA."""
    columns = len(text) * 6 - 1
    scale = min((width - 8) // columns, (height - 8) // 7)
    left = (width - columns * scale) // 2
    top = (height - 7 * scale) // 2

    def lit(x, y):
        gx, gy = (x - left) // scale, (y - top) // scale
        if x < left or y < top or gy >= 7 or gx >= columns:
            return False
        letter, column = divmod(gx, 6)
        return column < 5 and GLYPHS[text[letter]][gy][column] == "1"

    def pixel(x, y):
        if lit(x, y):
            return (255, 255, 255, 255)
        for dx, dy in ((-2, 0), (2, 0), (0, -2), (0, 2), (-2, -2), (2, 2), (-2, 2), (2, -2)):
            if lit(x + dx, y + dy):
                return (10, 10, 20, 170)
        return (0, 0, 0, 0)

    return png(width, height, 4, pixel)


def sky_image(size):
    """A sunset: a vertical gradient with a sun, the sphere map of the lake."""
    def pixel(x, y):
        t = y / (size - 1)
        r, g, b = 40 + 215 * t, 60 + 120 * t * t, 140 - 60 * t
        d = math.hypot(x - size * 0.5, y - size * 0.62)
        if d < size * 0.12:
            r, g, b = 255, 235, 160
        elif d < size * 0.2:
            k = (d - size * 0.12) / (size * 0.08)
            r, g, b = r + (255 - r) * (1 - k), g + (200 - g) * (1 - k), b
        return (r, g, b)
    return png(size, size, 3, pixel)


def normal_map_image(size):
    """Round bumps in a 4 x 4 pattern, the normal of each point stored as (n + 1) / 2 in RGB."""
    def height(x, y):
        return math.sin(x * math.pi * 8 / size) * math.sin(y * math.pi * 8 / size)

    def pixel(x, y):
        dx = height(x + 1, y) - height(x - 1, y)
        dy = height(x, y + 1) - height(x, y - 1)
        n = normalize((-dx * 3.0, -dy * 3.0, 1.0))
        return tuple(127.5 + 127.5 * c for c in n)
    return png(size, size, 3, pixel)


def checker_image(size, a, b):
    return png(size, size, 3, lambda x, y: a if ((x // 32) + (y // 32)) % 2 == 0 else b)


CUBE_FACES = {
    # Each face: a sky-to-ground gradient tinted after its axis, with a bright grid for reflections.
    "xp": (255, 120, 80), "xn": (80, 255, 140), "yp": (150, 190, 255),
    "yn": (60, 40, 30), "zp": (255, 230, 90), "zn": (190, 90, 255),
}


def cube_face_image(face, size):
    tint = CUBE_FACES[face]

    def pixel(x, y):
        if face == "yp":
            t = 0.2
        elif face == "yn":
            t = 1.0
        else:
            t = y / (size - 1)
        k = 1.0 - 0.6 * t
        grid = 1.6 if (x % 16 == 0 or y % 16 == 0) else 1.0
        return tuple(c * k * grid for c in tint)
    return png(size, size, 3, pixel)


# ---------------------------------------------------------------------------------------------
# Document building

def attr_text(value):
    if isinstance(value, float):
        return repr(round(value, 6))
    return str(value)


class Node:
    def __init__(self, tag, attrs=None, children=None, text=None):
        self.tag, self.attrs, self.children, self.text = tag, attrs or {}, children or [], text

    def render(self, out, depth):
        pad = "  " * depth
        attrs = "".join(' %s="%s"' % (k, attr_text(v)) for k, v in self.attrs.items())
        if self.text is not None:
            out.append("%s<%s%s>%s</%s>" % (pad, self.tag, attrs, attr_text(self.text), self.tag))
        elif not self.children:
            out.append("%s<%s%s/>" % (pad, self.tag, attrs))
        else:
            out.append("%s<%s%s>" % (pad, self.tag, attrs))
            for child in self.children:
                child.render(out, depth + 1)
            out.append("%s</%s>" % (pad, self.tag))


SECTION_NAMES = ["generators", "texgraph", "meshes", "curves", "lights", "dyntextures", "images",
                 "cubemaps", "texturerefs", "materials", "genmeshes", "scenes", "timeline"]

# Curve segment types.
CONSTANT, LINEAR, QUADRATIC, SINUS, SPLINE, SINUS_X = range(6)


class Curve:
    """A curve id, so that a value can name it: Value(curve) is dynamic, Value(number) constant."""
    def __init__(self, ident):
        self.id = ident


class Document:
    def __init__(self):
        self.sections = {name: [] for name in SECTION_NAMES}
        self.texrefs = {}
        self.music = None

    def add(self, section, node):
        self.sections[section].append(node)
        return len(self.sections[section])

    # Section 1 and 2: the generator list is addressed from 0, graph nodes by id from 1.
    def generator(self, kind, values):
        self.add("generators", Node("gen", {"type": kind}, [Node("v", text=float(v)) for v in values]))
        return len(self.sections["generators"]) - 1

    def texgraph(self, nodes):
        """`nodes`: (name, op, input1, input2, generator, params) in id order; each node's
        "output" children are derived from the inputs, so every edge is given both ways."""
        outputs = {i + 1: [] for i in range(len(nodes))}
        for i, (_, _, in1, in2, _, _) in enumerate(nodes):
            for source in (in1, in2):
                if source:
                    outputs[source].append(i + 1)
        for i, (name, op, in1, in2, gen, params) in enumerate(nodes):
            attrs = {"name": name, "type": op, "texture_format": 0}
            children = [Node("in", text=in1)]
            if op != 255:
                if op <= 200:
                    attrs["layer_id"] = gen
                if in2:
                    children.append(Node("input", text=in2))
                children += [Node("output", text=o) for o in outputs[i + 1]]
                children += [Node("p", text=float(p)) for p in params]
            self.add("texgraph", Node("node", attrs, children))

    def mesh(self, filename):
        return self.add("meshes", Node("mesh", {"filename": filename}))

    def curve(self, segments, loop=0, begin=0, end=0):
        children = [Node("segment", {"type": kind, "length": length},
                         [Node("p", text=float(p)) for p in params])
                    for (kind, length, params) in segments]
        return Curve(self.add("curves", Node("curve", {"type": 0, "loop_type": loop,
                                                       "loop_begin": float(begin),
                                                       "loop_end": float(end)}, children)))

    def light(self, ambient, diffuse, position):
        groups = [Node(name, children=[value_node("v", v) for v in values])
                  for name, values in (("ambient", ambient), ("diffuse", diffuse),
                                       ("position", position))]
        return self.add("lights", Node("light", children=groups))

    def dyntex(self, name, kind, resolution, bpp, curves):
        children = [Node("p", text=c.id if isinstance(c, Curve) else c) for c in curves]
        return self.add("dyntextures", Node("dyntex", {"name": name, "type": kind,
                                                       "texture_format": 0,
                                                       "resolution": resolution, "bpp": bpp},
                                            children))

    def image(self, filename, texture_format=0):
        return self.add("images", Node("image", {"filename": filename,
                                                 "texture_format": texture_format}))

    def cubemap(self, faces, texture_format=0):
        attrs = dict(faces)
        attrs["texture_format"] = texture_format
        return self.add("cubemaps", Node("cubemap", attrs))

    def texref(self, kind, ident):
        """A texture reference of (type, id), made once: 0 graph node, 1 image, 2 animated, 3 cube
        map."""
        key = (kind, ident)
        if key not in self.texrefs:
            self.texrefs[key] = self.add("texturerefs", Node("ref", {"type": kind, "id": ident}))
        return self.texrefs[key]

    def material(self, kind, params, light=None, textures=()):
        """`params`: colour red, green, blue, then the numbers; a Curve makes a curve value."""
        children = []
        for p in params:
            if isinstance(p, Curve):
                children.append(Node("p", {"type": "curve", "value": p.id}))
            else:
                children.append(Node("p", {"type": "static", "value": float(p)}))
        if light is not None:
            children.append(Node("light", {"value": light}))
        children += [Node("texture", {"value": t}) for t in textures]
        return self.add("materials", Node("material", {"type": kind}, children))

    def genmesh(self, kind, curves):
        return self.add("genmeshes", Node("genmesh", {"type": kind},
                                          [Node("p", text=c.id) for c in curves]))

    def scene(self, objects):
        return self.add("scenes", Node("scene", children=objects))

    def render(self):
        out = ['<?xml version="1.0" encoding="UTF-8"?>']
        for name in SECTION_NAMES:
            Node(name, children=self.sections[name]).render(out, 0)
        Node("music", {"file": self.music} if self.music else {}).render(out, 0)
        return "\n".join(out) + "\n"


def value_node(tag, value):
    if isinstance(value, Curve):
        return Node(tag, {"type": "dynamic", "value": value.id})
    return Node(tag, {"type": "constant", "value": float(value)})


MODEL, GENMESH = 0, 1
XYZ_MULTIPLIER, X_MULTIPLIER, RIPPLER, MODEL_PLACER = range(4)


def manipulator(kind, params, model=None):
    """`model`: (is a generated mesh, id) for the "Model placer"."""
    children = []
    if model is not None:
        children.append(Node("manipulator", {"type": model[0], "model": model[1]}))
    children += [value_node("p", p) for p in params]
    return Node("manipulator", {"type": kind}, children)


def obj(kind, mesh, material, position=(0, 0, 0), rotation=(0, 0, 0), scale=(1, 1, 1),
        visibility=0, offset=0, manipulators=()):
    children = [value_node(tag, v) for tag, v in zip(
        ("x", "y", "z", "rx", "ry", "rz", "sx", "sy", "sz"),
        list(position) + list(rotation) + list(scale))]
    children.append(Node("visibility", {"type": "curve", "value": visibility}))
    children.append(Node("offset", {"type": "constant", "value": float(offset)}))
    children += list(manipulators)
    return Node("object", {"type": kind, "object": mesh, "material": material}, children)


def item(scene, length, mode=0, space_before=0, offset=0, rtex=None, camera=(0, 0, 0, 0, 0, 0),
         fov=60.0, fog=None):
    """`fov`: degrees, a Curve, or "ortho". `fog`: (mode, density, start, end, colour material)."""
    attrs = {"id": scene, "space_before": space_before, "length": length, "offset": offset,
             "type": mode}
    if rtex is not None:
        attrs["rtex"] = rtex
    children = [value_node(tag, v) for tag, v in zip(("x", "y", "z", "rx", "ry", "rz"), camera)]
    if fov == "ortho":
        children.append(Node("fov", {"type": "ortographic", "value": 0.0}))
    else:
        children.append(value_node("fov", fov))
    if fog is None:
        children.append(Node("fog", {"type": 0}))
    else:
        mode_, density, start, end, colour = fog
        children.append(Node("fog", {"type": mode_}, [
            value_node("density", density), value_node("start", start), value_node("end", end),
            Node("colour", {"type": "material", "value": colour})]))
    return Node("item", attrs, children)


# Material kinds used below, by their names.
(COLOR, COLOR_LIGHT, TEXTURE, TEXTURE_LIGHT, ENV, ENV_LIGHT, MULTITEXTURE, CLAMPED, ADD_CLAMPED,
 DOT3, CLAMPED_ALPHA, ADD_ENV, CLAMPED_ALPHA_NO_DEPTH, ADD_CLAMPED_NO_DEPTH, COLOR_NO_DEPTH,
 ADD_COLOR_NO_DEPTH, MULTITEXTURE_ADD, WIREFRAME, TEXTURE_BUMPMAP, ENV_NO_CULL, TEXTURE_NO_CULL,
 CUBEMAP, MULTITEXTURE_4X, INTERPOLATE_CLAMPED, EMBM, BLENDED_MULTITEXTURE_ADD,
 ADDITIVE_MULTITEXTURE_ADD) = range(27)

# Generator kinds.
GEN_COLOR, GEN_PLASMA, GEN_RADIAL, GEN_MAZE, GEN_BRICKS, GEN_NOISE = range(6)

# Animated texture kinds.
DYN_TEST, DYN_EFFECT1, DYN_AMOBA, DYN_ROTATE, DYN_NORMALMAP = range(5)

# Layer modes.
SIMPLE, TO_TEXTURE, LINK, CLEAR_Z, TO_TEXTURE_16_9, TO_QUARTER, TO_QUARTER_KEEP = range(7)


# ---------------------------------------------------------------------------------------------
# The demo document

def demo_document():
    d = Document()
    d.music = MUSIC_FILE

    # Section 1: one generator texture of every kind (and a second plasma).
    g_color = d.generator(GEN_COLOR, [0.20, 0.45, 0.95])
    g_plasma = d.generator(GEN_PLASMA, [1.0, 0.75, 0.30, 3, 2])
    g_radial = d.generator(GEN_RADIAL, [1.0, 0.95, 0.70, 0.10, 0.05, 0.35, 1.6, 12])
    g_maze = d.generator(GEN_MAZE, [0.30, 1.0, 0.60, 4, 7, 0.45])
    g_bricks = d.generator(GEN_BRICKS, [0.70, 0.30, 0.20, 0.85, 0.85, 0.80, 8, 4, 3, 3, 32])
    g_noise = d.generator(GEN_NOISE, [1.0, 1.0, 1.0, 42])
    g_plasma2 = d.generator(GEN_PLASMA, [0.40, 0.90, 1.0, 1, 4])

    # Section 2: the graph. Every operator appears at least once; six output nodes feed the
    # materials.
    inv = 1.0 / 255.0
    d.texgraph([
        ("plasma", 101, 0, 0, g_plasma, [0, 1]),                 # 1
        ("bricks", 101, 0, 0, g_bricks, [0, 1]),                 # 2
        ("plasma ripple", 204, 1, 0, 0, [0.02, 0.03, 2, 3]),     # 3
        ("bricks emboss", 206, 2, 0, 0, [1]),                    # 4
        ("plasma out", 255, 3, 0, 0, []),                        # 5
        ("bricks noise", 102, 2, 0, g_noise, [inv]),             # 6
        ("bump out", 255, 4, 0, 0, []),                          # 7
        ("bricks blur", 205, 6, 0, 0, []),                       # 8
        ("plasma or radial", 103, 1, 0, g_radial, [0.8, 1]),     # 9
        ("bricks out", 255, 8, 0, 0, []),                        # 10
        ("bricks offset", 203, 8, 0, 0, [64, 32]),               # 11
        ("radial and maze", 104, 9, 0, g_maze, [1, 1.2]),        # 12
        ("mix", 207, 11, 12, 0, [0.6, 0.6]),                     # 13
        ("invert", 201, 12, 0, 0, []),                           # 14
        ("mix out", 255, 13, 0, 0, []),                          # 15
        ("mul 2", 208, 14, 1, 0, [inv]),                         # 16
        ("max 2", 209, 14, 3, 0, [0.7, 0.9]),                    # 17
        ("min 2", 210, 16, 2, 0, [1.4, 1]),                      # 18
        ("brighter", 202, 17, 0, 0, [1.3]),                      # 19
        ("metal out", 255, 18, 0, 0, []),                        # 20
        ("glow out", 255, 19, 0, 0, []),                         # 21
        ("sky blue", 101, 0, 0, g_color, [0, 1]),                # 22
        ("sky waves", 101, 22, 0, g_plasma2, [0.6, 0.5]),        # 23
        ("sky out", 255, 23, 0, 0, []),                          # 24
    ])
    t_plasma, t_bump, t_bricks, t_mix, t_metal, t_glow, t_sky = 5, 7, 10, 15, 20, 21, 24

    # Section 3: meshes made by this script.
    m_torus = d.mesh("torus.mesh")
    m_knot = d.mesh("knot.mesh")
    m_terrain = d.mesh("terrain.mesh")
    m_sphere = d.mesh("sphere.mesh")
    m_cube = d.mesh("cube.mesh")
    m_quad = d.mesh("quad.mesh")
    m_panel = d.mesh("panel.mesh")
    m_sign = d.mesh("sign.mesh")

    # Section 4: curves; every segment type appears, with loop and ping-pong loops.
    spin = d.curve([(LINEAR, 800, [0.45, 0])])                         # 360 degrees in 8 s
    spin_slow = d.curve([(LINEAR, 800, [-0.12, 0])])
    sway = d.curve([(SINUS, 800, [8, 2 * math.pi / 400, 0, 0])])      # +-8 degrees, 4 s period
    roll = d.curve([(SINUS_X, 800, [0.01, 2 * math.pi / 300, 0, 0, 2])])  # growing roll
    bob = d.curve([(SINUS, 800, [0.25, 2 * math.pi / 200, 0, 0])])
    clock = d.curve([(LINEAR, 1000, [1, 0])])                          # the local time itself
    tenth = d.curve([(LINEAR, 1000, [0.1, 0])])
    twentieth = d.curve([(LINEAR, 1000, [0.05, 0])])
    rain_steps = d.curve([(LINEAR, 1000, [0.12, 0])])                  # 12 rain steps a second
    wave_phase = d.curve([(LINEAR, 1000, [0.04, 0])])
    spiral_twist = d.curve([(SINUS, 100, [0.004, 2 * math.pi / 100, 0, 0.012])],
                           loop=1, begin=0, end=100)
    spiral_ring = d.curve([(CONSTANT, 800, [12])])
    pulse = d.curve([(QUADRATIC, 50, [-1.0 / 625, 25, 1]), (CONSTANT, 50, [0])],
                    loop=1, begin=0, end=100)                          # a bump each second
    fade_in_out = d.curve([(QUADRATIC, 100, [-1.0 / 10000, 100, 1]), (CONSTANT, 400, [1]),
                           (QUADRATIC, 100, [-1.0 / 10000, 0, 1]), (CONSTANT, 200, [0])])
    flash = d.curve([(QUADRATIC, 50, [1.0 / 2500, 50, 0]), (CONSTANT, 10, [0])])
    fly = d.curve([(SPLINE, 800, [0, -4, 200, -8, 400, -14, 600, -12, 800, -6] + [800, -6] * 7)])
    fly_zoom = d.curve([(SPLINE, 800, [0, 70, 300, 55, 500, 45, 800, 60] + [800, 60] * 8)])
    ping = d.curve([(LINEAR, 200, [0.01, -1])], loop=2, begin=0, end=200)  # -1 .. 1 and back
    ripple_time = d.curve([(LINEAR, 1000, [0.03, 0])])
    dyn_step = d.curve([(LINEAR, 1000, [0.6, 0])])
    dyn_grow = d.curve([(LINEAR, 1000, [0.08, 0])])                    # Amoba: 8 steps a second
    dyn_test = d.curve([(LINEAR, 1000, [1.5, 0])])
    interp = d.curve([(SINUS, 800, [0.5, 2 * math.pi / 300, 0, 0.5])])
    light_x = d.curve([(SINUS, 800, [6, 2 * math.pi / 400, 0, 0])])
    light_z = d.curve([(SINUS, 800, [6, 2 * math.pi / 400, -math.pi / 2, 0])])
    hidden_until = d.curve([(CONSTANT, 150, [0]), (CONSTANT, 650, [1])])  # visibility from 1.5 s
    end_title = d.curve([(LINEAR, 400, [-0.0015, 1.0]), (CONSTANT, 200, [0.4])])  # rises, stays

    # Section 5: lights.
    l_orbit = d.light((0.25, 0.25, 0.30), (1.0, 0.95, 0.85), (light_x, 4.0, light_z))
    l_sun = d.light((0.35, 0.35, 0.30), (1.0, 0.85, 0.60), (10.0, 12.0, -6.0))

    # Section 6: every animated-texture kind.
    dt_effect = d.dyntex("plasma", DYN_EFFECT1, "128x128", "24", [dyn_step])
    dt_rotate = d.dyntex("rotate", DYN_ROTATE, "128x128", "24", [dyn_step])
    dt_amoba = d.dyntex("amoba", DYN_AMOBA, "128x128", "24", [dyn_grow])
    dt_test = d.dyntex("test", DYN_TEST, "64x64", "24", [dyn_test, ping])
    dt_normal = d.dyntex("normals", DYN_NORMALMAP, "128x128", "24", [clock])
    dt_grey = d.dyntex("grey plasma", DYN_EFFECT1, "64x64", "8", [dyn_step])

    # Section 7: images; two of them are render targets.
    i_title = d.image("title.png", 1)
    i_end = d.image("end.png", 1)
    i_sky = d.image("sunset.png", 4)
    i_normals = d.image("bumps.png", 0)
    i_target = d.image("target.png", 0)
    i_quarter = d.image("quarter.png", 0)

    # Section 8: a cube map of six drawn faces.
    c_room = d.cubemap({face: "cube_%s.png" % face for face in ("xp", "xn", "yp", "yn", "zp", "zn")})

    # Section 9 and 10: texture references (made as the materials need them) and materials.
    ref = d.texref
    fog = {part: d.material(COLOR, list(PART_COLOURS[part]) + [1.0]) for part in PART_COLOURS}
    fog_night = d.material(COLOR, [0.02, 0.02, 0.08, 1.0])
    fog_black = d.material(COLOR, [0.0, 0.0, 0.0, 1.0])

    mt_torus_bump = d.material(TEXTURE_BUMPMAP, [1, 1, 1, 1], l_orbit,
                               [ref(0, t_plasma), ref(1, i_normals), ref(0, t_bricks)])
    mt_cube_lit = d.material(COLOR_LIGHT, [0.95, 0.75, 0.35, 1], l_orbit)
    mt_spiral = d.material(WIREFRAME, [0.4, 0.9, 1.0, 0.7, 1.5])
    mt_knot_env = d.material(ENV, [1, 1, 1, 1, 1], None, [ref(0, t_metal)])
    mt_panel_target = d.material(TEXTURE_NO_CULL, [1, 1, 1, 1], None, [ref(1, i_target)])
    mt_panel_mixed = d.material(MULTITEXTURE, [1, 1, 1, 1], None,
                                [ref(1, i_target), ref(0, t_mix)])
    mt_terrain = d.material(TEXTURE_LIGHT, [1, 1, 1, 1], l_sun, [ref(0, t_mix)])
    mt_lake = d.material(ENV_LIGHT, [0.7, 0.85, 1.0, 0.75], l_sun, [ref(1, i_sky)])
    mt_chrome = d.material(CUBEMAP, [1, 1, 1, 1], None, [ref(3, c_room)])
    mt_waves = d.material(MULTITEXTURE_ADD, [0.35, 0.35, 0.35, 1], None,
                          [ref(0, t_sky), ref(0, t_glow)])
    mt_halo = d.material(ADD_ENV, [0.5, 0.3, 0.6, 1, 1], None, [ref(0, t_plasma)])
    mt_knot_rotate = d.material(TEXTURE, [1, 1, 1, 1], None, [ref(2, dt_rotate)])
    mt_wall_effect = d.material(TEXTURE_NO_CULL, [1, 1, 1, 1], None, [ref(2, dt_effect)])
    mt_wall_rotate = d.material(CLAMPED, [1, 1, 1, 1], None, [ref(2, dt_rotate)])
    mt_wall_amoba = d.material(TEXTURE_NO_CULL, [1, 1, 1, 1], None, [ref(2, dt_amoba)])
    mt_wall_test = d.material(INTERPOLATE_CLAMPED, [1, 1, 1, interp], None,
                              [ref(2, dt_test), ref(2, dt_grey)])
    mt_wall_dot3 = d.material(DOT3, [1, 1, 1, 1], l_orbit, [ref(0, t_sky), ref(2, dt_normal)])
    mt_wall_quarter = d.material(BLENDED_MULTITEXTURE_ADD, [1, 1, 1, 0.6], None,
                                 [ref(1, i_quarter), ref(0, t_glow)])
    mt_wall_frame = d.material(ADD_CLAMPED, [0.35, 0.2, 0.2, 1], None, [ref(0, t_bump)])
    mt_knot_4x = d.material(MULTITEXTURE_4X, [0.24, 0.2, 0.16, 1], None, [ref(0, t_glow)])
    mt_torus_add = d.material(ADDITIVE_MULTITEXTURE_ADD, [0.3, 0.22, 0.15, 1], None,
                              [ref(0, t_bricks), ref(0, t_plasma)])
    mt_title = d.material(CLAMPED_ALPHA_NO_DEPTH, [1, 1, 1], None, [ref(1, i_title)])
    mt_end = d.material(CLAMPED_ALPHA_NO_DEPTH, [1, 0.95, 0.8], None, [ref(1, i_end)])
    mt_badge = d.material(CLAMPED_ALPHA, [1, 1, 1], None, [ref(1, i_title)])
    mt_glint = d.material(ADD_CLAMPED_NO_DEPTH, [0.6, 0.5, 0.3, pulse], None, [ref(0, t_glow)])
    mt_flash = d.material(ADD_COLOR_NO_DEPTH, [flash, flash, flash])
    mt_bar = d.material(COLOR_NO_DEPTH, [0, 0, 0, 0.35])

    # Section 11: the three generated meshes.
    gm_rain = d.genmesh(0, [rain_steps])
    gm_wave = d.genmesh(1, [wave_phase])
    gm_spiral = d.genmesh(2, [spiral_twist, spiral_ring])

    # Section 12: scenes.
    s_a = d.scene([
        obj(MODEL, m_torus, mt_torus_bump, (0, 0, 0), (spin, spin_slow, 20)),
        obj(GENMESH, gm_spiral, mt_spiral, (0, 0, -6), (0, 0, spin), (0.018, 0.018, 0.018)),
        obj(MODEL, m_cube, mt_cube_lit, (0, 0, -4), (spin, spin, 0), (0.16, 0.16, 0.16),
            visibility=hidden_until.id,
            manipulators=[manipulator(MODEL_PLACER, [0, 0, 0, 0, 0, 0, 0.018, 0.018, 0.018],
                                      model=(1, gm_spiral))]),
    ])
    s_b_knot = d.scene([
        obj(MODEL, m_knot, mt_knot_env, (0, bob, 0), (spin, spin_slow, 0), (1.1, 1.1, 1.1)),
    ])
    s_b_panels = d.scene([
        obj(MODEL, m_panel, mt_panel_target, (-2.3, -2.3, 0), (0, sway, 0), (2, 2, 1),
            manipulators=[manipulator(XYZ_MULTIPLIER, [3, 3, 1, 2.3, 2.3, 0, 0, 0, 0, 0, 0, 0])]),
        obj(MODEL, m_panel, mt_panel_mixed, (0, 0, 0.4), (0, sway, 0), (1.2, 1.2, 1)),
        obj(MODEL, m_sign, mt_badge, (0, 3.9, 0), (0, 0, 0), (3.2, 0.8, 1)),
    ])
    s_c_terrain = d.scene([obj(MODEL, m_terrain, mt_terrain)])
    s_c_lake = d.scene([
        obj(GENMESH, gm_rain, mt_lake, (-12, -1.1, -12), (0, 0, 0), (0.83, 1, 0.83)),
    ])
    s_d = d.scene([
        obj(MODEL, m_sphere, mt_chrome, (0, bob, 0), (0, spin, 0), (1.6, 1.6, 1.6),
            manipulators=[manipulator(RIPPLER, [ripple_time, 0.06, 5])]),
        obj(GENMESH, gm_wave, mt_waves, (-9, -2.5, -9), (0, 0, 0), (0.6, 1, 0.6)),
        obj(MODEL, m_torus, mt_halo, (0, 0, 0), (90, 0, spin), (1.7, 1.7, 1.7)),
    ])
    s_e_target = d.scene([
        obj(MODEL, m_knot, mt_knot_rotate, (0, 0, 0), (spin_slow, spin, 0), (1.3, 1.3, 1.3)),
    ])
    panels = [mt_wall_effect, mt_wall_rotate, mt_wall_amoba, mt_wall_test, mt_wall_dot3,
              mt_wall_quarter]
    wall = []
    for n, material in enumerate(panels):
        column, row = n % 3, n // 3
        x, y = (column - 1) * 2.1, (0.5 - row) * 2.1
        wall.append(obj(MODEL, m_panel, material, (x, y, 0), (0, sway, 0), (1.8, 1.8, 1),
                        offset=n * 37))
    wall.append(obj(MODEL, m_cube, mt_wall_frame, (-3.1, -3.1, -1.5), (spin, 0, 0),
                    (0.3, 0.3, 0.3),
                    manipulators=[manipulator(X_MULTIPLIER, [8, 0.886, 0, 0, 0, 45, 0, 0, 0, 0])]))
    s_e_wall = d.scene(wall)
    s_f = d.scene([
        obj(MODEL, m_knot, mt_knot_4x, (0, 0.3, 0), (spin, spin_slow, 0), (1.3, 1.3, 1.3)),
        obj(MODEL, m_torus, mt_torus_add, (0, 0.3, 0), (spin_slow, 0, spin), (1.6, 1.6, 1.6)),
    ])
    s_title = d.scene([
        obj(MODEL, m_quad, mt_bar, (0, 0.80, 0), (0, 0, 0), (1, 0.14, 1)),
        obj(MODEL, m_quad, mt_title, (0.25, 0.80, 0), (0, 0, 0), (0.5, 0.14, 1)),
        obj(MODEL, m_quad, mt_glint, (0.25, 0.935, 0), (0, 0, 0), (0.5, 0.005, 1)),
    ])
    s_end = d.scene([
        obj(MODEL, m_quad, mt_end, (0.2, end_title, 0), (0, 0, 0), (0.6, 0.15, 1)),
    ])
    s_flash = d.scene([obj(MODEL, m_quad, mt_flash)])

    # Section 13: the timeline. Track 0 always shows a scene, so the demo runs to 46 s and ends
    # with the first frame after it.
    def fogged(part, mode=3, start=6.0, end=40.0):
        return (mode, 0.0, start, end, fog[part])

    track0 = [
        item(s_a, 800, SIMPLE, camera=(0, 0, -7, sway, 0, roll), fog=fogged("A", 3, 5, 30)),
        item(s_b_knot, 800, TO_TEXTURE, rtex=i_target, camera=(0, 0, -5.5, 0, 0, 0),
             fog=(1, 0.0, 4.0, 12.0, fog_night)),
        item(s_c_terrain, 800, SIMPLE, camera=(0, -6, fly, 14, sway, 0), fov=fly_zoom,
             fog=fogged("C", 4, 8, 38)),
        item(s_d, 800, SIMPLE, camera=(0, 0, -8, 12, sway, 0), fog=fogged("D", 2, 6, 28)),
        item(s_e_target, 800, TO_QUARTER, rtex=i_quarter, camera=(0, 0, -5, 0, 0, 0),
             fog=(3, 0.0, 3.0, 9.0, fog_black)),
        item(s_f, 600, SIMPLE, camera=(0, 0, -7, sway, 0, 0), fog=fogged("F", 3, 5, 16)),
    ]
    track1 = [
        item(s_a, 800, LINK, offset=200, camera=(0, 0, -14, 0, 0, 0), fog=fogged("A", 3, 5, 30)),
        item(s_b_panels, 800, SIMPLE, camera=(0, 0, -8, 0, 0, 0), fog=fogged("B", 3, 6, 30)),
        item(s_c_lake, 800, LINK, camera=(0, -6, fly, 14, sway, 0), fov=fly_zoom,
             fog=fogged("C", 4, 8, 38)),
        item(0, 800, CLEAR_Z),
        item(s_e_wall, 800, SIMPLE, camera=(0, 0, -6.3, 0, 0, 0), fog=fogged("E", 3, 6, 30)),
    ]
    track2 = [
        item(s_title, 650, CLEAR_Z, fov="ortho"),
        item(s_end, 600, CLEAR_Z, space_before=3350, fov="ortho"),
    ]
    track3 = [item(s_flash, 60, CLEAR_Z, space_before=(800 if n else 0) - (60 if n else 0),
                   fov="ortho")
              for n in range(6)]
    for track in (track0, track1, track2, track3):
        d.add("timeline", Node("track", children=track))
    return d


# ---------------------------------------------------------------------------------------------
# The loading document: a bar that fills as the demo document loads (its clock runs 0 to 100).

def loading_document():
    d = Document()
    d.generator(GEN_COLOR, [0.2, 0.2, 0.25])
    d.texgraph([])
    m_quad = d.mesh("quad.mesh")
    progress = d.curve([(LINEAR, 101, [0.0059, 0])])
    shimmer = d.curve([(LINEAR, 101, [2, 0])])
    d.light((0, 0, 0), (0, 0, 0), (0, 0, 0))
    dt_bar = d.dyntex("bar", DYN_EFFECT1, "64x64", "24", [shimmer])
    i_text = d.image("loading.png", 1)
    frame = d.material(COLOR_NO_DEPTH, [0.35, 0.35, 0.40, 1])
    bar = d.material(TEXTURE_NO_CULL, [1, 1, 1, 1], None, [d.texref(2, dt_bar)])
    text = d.material(CLAMPED_ALPHA_NO_DEPTH, [0.8, 0.85, 1.0], None, [d.texref(1, i_text)])
    scene = d.scene([
        obj(MODEL, m_quad, frame, (0.2, 0.6, 0), (0, 0, 0), (0.6, 0.05, 1)),
        obj(MODEL, m_quad, bar, (0.205, 0.61, 0), (0, 0, 0), (progress, 0.03, 1)),
        obj(MODEL, m_quad, text, (0.3, 0.42, 0), (0, 0, 0), (0.4, 0.1, 1)),
    ])
    d.add("timeline", Node("track", children=[item(scene, 101, SIMPLE, fov="ortho")]))
    return d


# ---------------------------------------------------------------------------------------------

def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    objects = []

    def write(name, data, mode):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        # The documents are read from the package as "demo.xmlz" and "loading.xmlz".
        objects.append("%s %s %s" % (mode, name, name + "z" if name.endswith(".xml") else name))

    write("demo.xml", demo_document().render(), "compress")
    write("loading.xml", loading_document().render(), "compress")
    for name, mesh in (("torus", torus_mesh()), ("knot", knot_mesh()),
                       ("terrain", terrain_mesh()), ("sphere", sphere_mesh()),
                       ("cube", cube_mesh()), ("quad", quad_mesh()), ("panel", panel_mesh()),
                       ("sign", sign_mesh())):
        write(name + ".mesh", mesh.blob(), "compress")
    write("title.png", text_image("QUORVEL", 256, 64), "store")
    write("end.png", text_image("THE END", 256, 64), "store")
    write("loading.png", text_image("LOADING", 256, 64), "store")
    write("sunset.png", sky_image(128), "store")
    write("bumps.png", normal_map_image(128), "store")
    write("target.png", checker_image(256, (40, 40, 60), (60, 60, 90)), "store")
    write("quarter.png", checker_image(256, (60, 30, 30), (90, 40, 40)), "store")
    for face in CUBE_FACES:
        write("cube_%s.png" % face, cube_face_image(face, 64), "store")
    with open(os.path.join(out, "objects.txt"), "w") as f:
        f.write("\n".join(objects) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
