#include "support/coloured_demo.h"

#include <vector>

namespace {

std::string Number(float value) {
  char text[32];
  snprintf(text, sizeof text, "%.9g", value);
  return text;
}

XmlNode Constant(float value, const std::string& name = "param") {
  return ParamXml("constant", Number(value), name);
}

}  // namespace

DocumentXml ColouredDemoXml(uint32_t lengthHundredths, float red, float green, float blue) {
  DocumentXml xml;
  // Material 1: "Color" with its colour and an alpha of 1.
  xml.Section(10).children = {
      Xml("material", {{"type", "0"}},
          {ParamXml("static", Number(red), "p"), ParamXml("static", Number(green), "p"),
           ParamXml("static", Number(blue), "p"), ParamXml("static", "1", "p"),
           ParamXml("static", "1", "p")})};
  // Generated mesh 1: a wave grid whose parameter curve 0 keeps it flat, rows and columns 0..29
  // in the x-z plane.
  xml.Section(11).children = {Xml("genmesh", {{"type", "1"}}, {XmlWithText("p", "0")})};
  // Scene 1: the grid scaled to the unit square and turned about x into the x-y plane, which the
  // orthographic projection maps onto the whole screen.
  const float scale = 1.0f / 29.0f;
  xml.Section(12).children = {
      Xml("scene", {},
          {Xml("object", {{"type", "1"}, {"object", "1"}, {"material", "1"}},
               {Constant(0), Constant(0), Constant(0), Constant(-90), Constant(0), Constant(0),
                Constant(scale), Constant(scale), Constant(scale),
                Xml("visibility", {{"type", "constant"}, {"value", "0"}}),
                Xml("offset", {{"type", "constant"}, {"value", "0"}})})})};
  // Track 0: scene 1 from 0 for the given length, simple layer mode, no fog.
  std::vector<XmlNode> itemChildren;
  for (int i = 0; i < 6; ++i) itemChildren.push_back(Constant(0));
  itemChildren.push_back(ParamXml("ortographic", "60", "fov"));
  itemChildren.push_back(Xml("fog", {{"type", "0"}}));
  xml.Section(13).children = {Xml("track", {},
                                  {Xml("item",
                                       {{"id", "1"},
                                        {"space_before", "0"},
                                        {"length", std::to_string(lengthHundredths)},
                                        {"offset", "0"},
                                        {"type", "0"}},
                                       itemChildren)})};
  return xml;
}

std::string ColouredDemoObject(uint32_t lengthHundredths, float red, float green, float blue) {
  return CompressedObjectBytes(
      DocumentXmlText(ColouredDemoXml(lengthHundredths, red, green, blue)));
}
