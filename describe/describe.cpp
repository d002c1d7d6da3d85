// velmora-describe: the editors' own descriptions of the filter, made from the
// settings table (engine/settings.h) so that no panel restates a label, a
// range or a default: Kdenlive's effect and Shotcut's filter for velmora.so,
// and ExEdit2's English names and tooltips for velmora.auf2. They are kept in
// the tree, where the installs and the release take them from;
// `velmora-describe --check SOURCE_ROOT` fails where one is not what the
// table makes, and `--write SOURCE_ROOT` makes them again.
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/settings.h"

namespace {

using engine::Setting;

std::string Capitalised(const char* text) {
  std::string s = text;
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '&'   ? "&amp;"
           : c == '<' ? "&lt;"
           : c == '>' ? "&gt;"
           : c == '"' ? "&quot;"
                      : std::string(1, c);
  return out;
}

// The shortest decimal that reads back as the same double.
std::string Number(double v) {
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, v);
    if (strtod(text, nullptr) == v) break;
  }
  return text;
}

std::vector<const Setting*> Frei0rParameters() {
  std::vector<const Setting*> v;
  for (const Setting& s : engine::kSettings)
    if ((s.hosts & engine::kInFrei0r) && (s.hosts & engine::kInPanels)) v.push_back(&s);
  return v;
}

// A check's help with what its off means.
std::string Comment(const Setting& s) {
  std::string text = Capitalised(s.help);
  if (s.kind == engine::kCheckSetting && s.off_help != nullptr)
    text += " (off: " + std::string(s.off_help) + ")";
  return text + ".";
}

// Kdenlive's effect. frei0r hands every value over as 0 to 1: factor turns a
// track from 0 back into its own units; one from another lowest value is a
// list, since Kdenlive 22.12 shows an offset but does not take it off again
// when it stores the value.
std::string KdenliveEffect() {
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
       "<!-- Kdenlive's panel for velmora.so, made by velmora-describe from the settings table. "
       "-->\n"
       "<effect LC_NUMERIC=\"C\" tag=\"frei0r.velmora\" id=\"frei0r.velmora\" type=\"video\">\n"
    << "    <name>" << engine::kFilterName.utf8 << "</name>\n"
    << "    <description>" << Xml(engine::kFilterHelp) << "</description>\n"
    << "    <author>" << engine::kFilterName.utf8 << "</author>\n";
  for (const Setting* s : Frei0rParameters()) {
    const std::string type = s->kind == engine::kCheckSetting ? "bool"
                             : s->min == 0                    ? "constant"
                                                              : "list";
    x << "    <parameter type=\"" << type << "\" name=\"" << s->frei0r << "\" default=\"";
    if (s->kind == engine::kCheckSetting) {
      x << s->default_value << "\">\n";
    } else if (s->min == 0) {
      x << Number(engine::FractionOfTrackValue(*s, s->default_value)) << "\" min=\"0\" max=\""
        << s->max << "\" factor=\"" << s->max << "\" decimals=\"0\">\n";
    } else {
      std::string values, shown;
      for (int v = s->min; v <= s->max; ++v) {
        values += (v == s->min ? "" : ";") + Number(engine::FractionOfTrackValue(*s, v));
        shown += (v == s->min ? "" : ",") + std::to_string(v);
      }
      x << Number(engine::FractionOfTrackValue(*s, s->default_value)) << "\" paramlist=\"" << values
        << "\">\n"
        << "        <paramlistdisplay>" << shown << "</paramlistdisplay>\n";
    }
    x << "        <name>" << Xml(s->label.utf8) << "</name>\n"
      << "        <comment>" << Xml(Comment(*s)) << "</comment>\n"
      << "    </parameter>\n";
  }
  x << "</effect>\n";
  return x.str();
}

std::string ShotcutMetadata() {
  return std::string(
             "// Shotcut's entry for velmora.so, made by velmora-describe from the settings "
             "table:\n"
             "// Shotcut lists only the filters it has a panel for, read from\n"
             "// share/shotcut/qml/filters/*/meta*.qml beside its program.\n"
             "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n    type: "
             "Metadata.Filter\n"
             "    name: '") +
         engine::kFilterName.utf8 +
         "'\n    keywords: 'noise grain denoise median velmora'\n    mlt_service: "
         "'frei0r.velmora'\n"
         "    qml: 'ui.qml'\n}\n";
}

// A QML id of a parameter's name: "one-point" is onePoint.
std::string IdOf(const Setting& s) {
  std::string id;
  bool upper = false;
  for (const char* c = s.frei0r; *c; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    id += upper && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A')
          : *c >= 'A' && *c <= 'Z'        ? static_cast<char>(*c - 'A' + 'a')
                                          : *c;
    upper = false;
  }
  return id + "Control";
}

// Shotcut's panel: a slider for each track in its own units, stored as frei0r's
// 0 to 1, and a check box for each check.
std::string ShotcutPanel() {
  const std::vector<const Setting*> params = Frei0rParameters();
  std::ostringstream q;
  q << "// Velmora's panel in Shotcut, made by velmora-describe from the settings table.\n"
       "// frei0r hands every value over as 0 to 1, so the sliders show the editors'\n"
       "// settings and store their fractions of the settings' ranges.\n"
       "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
       "import Shotcut.Controls 1.0 as Shotcut\n\nItem {\n    property var velmoraParameters: [";
  for (size_t i = 0; i < params.size(); ++i)
    q << (i ? ", " : "") << "'" << params[i]->frei0r << "'";
  q << "]\n    // The controls are set from the filter without writing back to it.\n"
       "    property bool blockUpdate: true\n\n    function setControls() {\n        blockUpdate = "
       "true;\n";
  for (const Setting* s : params) {
    if (s->kind == engine::kTrackSetting)
      q << "        " << IdOf(*s) << ".value = " << (s->min ? std::to_string(s->min) + " + " : "")
        << "Math.round(filter.getDouble('" << s->frei0r << "') * " << s->max - s->min << ");\n";
    else
      q << "        " << IdOf(*s) << ".checked = filter.getDouble('" << s->frei0r << "') >= 0.5;\n";
  }
  q << "        blockUpdate = false;\n    }\n\n    function store(name, value) {\n        if "
       "(!blockUpdate)\n"
       "            filter.set(name, value);\n    }\n\n    width: 350\n    height: "
    << 40 + 30 * static_cast<int>(params.size())
    << "\n    Component.onCompleted: {\n        if (filter.isNew) {\n";
  for (const Setting* s : params)
    q << "            filter.set('" << s->frei0r << "', "
      << Number(s->kind == engine::kTrackSetting
                    ? engine::FractionOfTrackValue(*s, s->default_value)
                    : s->default_value)
      << ");\n";
  q << "            filter.savePreset(velmoraParameters);\n        }\n        setControls();\n    "
       "}\n\n"
       "    GridLayout {\n        columns: 3\n        anchors.fill: parent\n        "
       "anchors.margins: 8\n\n"
       "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: "
       "Qt.AlignRight\n        }\n\n"
       "        Shotcut.Preset {\n            Layout.columnSpan: 2\n            parameters: "
       "velmoraParameters\n"
       "            onPresetSelected: setControls()\n        }\n";
  for (const Setting* s : params) {
    const std::string id = IdOf(*s);
    if (s->kind == engine::kTrackSetting) {
      q << "\n        Label {\n            text: '" << s->label.utf8
        << "'\n            Layout.alignment: Qt.AlignRight\n"
        << "        }\n\n        Shotcut.SliderSpinner {\n            id: " << id
        << "\n\n            minimumValue: " << s->min << "\n            maximumValue: " << s->max
        << "\n            stepSize: 1\n            onValueChanged: store('" << s->frei0r << "', "
        << (s->min ? "(Math.round(value) - " + std::to_string(s->min) + ")" : "Math.round(value)")
        << " / " << s->max - s->min << ")\n        }\n\n"
        << "        Shotcut.UndoButton {\n            onClicked: " << id
        << ".value = " << s->default_value << "\n        }\n";
    } else {
      q << "\n        Item {\n            width: 1\n        }\n\n        CheckBox {\n            "
           "id: "
        << id << "\n\n            text: '" << s->label.utf8
        << "'\n            onCheckedChanged: store('" << s->frei0r
        << "', checked ? 1 : 0)\n        }\n\n        Shotcut.UndoButton {\n            onClicked: "
        << id << ".checked = " << (s->default_value ? "true" : "false") << "\n        }\n";
    }
  }
  q << "\n        Item {\n            Layout.fillHeight: true\n        }\n    }\n\n    Connections "
       "{\n"
       "        function onChanged() {\n            setControls();\n        }\n\n        target: "
       "filter\n    }\n}\n";
  return q.str();
}

// A tooltip's lines as the language file writes them, with \n between.
std::string TipLine(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return out;
}

// ExEdit2's English for velmora.auf2: the labels that are not English already,
// and every tooltip. UTF-8; the keys are the names the plug-in's table gives.
std::string ExEdit2English() {
  const std::string name = engine::kFilterName.utf8;
  std::string text =
      "; Velmora's names and tooltips in AviUtl ExEdit2's English, merged into its\n"
      "; English language from the Language folder. UTF-8; the keys are the names\n"
      "; the plug-in's table gives, in Japanese. Made by velmora-describe from the\n"
      "; settings table.\n\n[" +
      name + "]\n";
  for (const Setting& s : engine::kSettings)
    if ((s.hosts & engine::kInExEdit2) && std::string(s.label.utf8) != s.english)
      text += std::string(s.label.utf8) + "=" + s.english + "\n";
  text += "\n[Tips." + name + "]\neffect.name=" + TipLine(engine::kFilterHelp) + "\n";
  for (const Setting& s : engine::kSettings)
    if ((s.hosts & engine::kInExEdit2) && s.tip != nullptr)
      text += std::string(s.label.utf8) + "=" + TipLine(s.tip) + "\n";
  return text;
}

struct Description {
  const char* path;  // from the top of the tree
  std::string (*make)();
};
const Description kDescriptions[] = {
    {"frei0r/editors/kdenlive/frei0r_velmora.xml", KdenliveEffect},
    {"frei0r/editors/shotcut/meta.qml", ShotcutMetadata},
    {"frei0r/editors/shotcut/ui.qml", ShotcutPanel},
    {"exedit2/language/English.Velmora.aul2", ExEdit2English},
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
  const bool write = argc == 3 && strcmp(argv[1], "--write") == 0;
  if (!check && !write) {
    fputs("usage: velmora-describe --check|--write SOURCE_ROOT\n", stderr);
    return 2;
  }
  int stale = 0;
  for (const Description& d : kDescriptions) {
    const std::string path = std::string(argv[2]) + "/" + d.path;
    const std::string made = d.make();
    if (write) {
      std::ofstream(path, std::ios::binary) << made;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    if (kept.str() != made) {
      fprintf(
          stderr,
          "velmora-describe: %s is not what the settings table makes (velmora-describe --write)\n",
          d.path);
      ++stale;
    }
  }
  if (check && stale == 0) printf("velmora-describe: every description is the settings table's\n");
  return stale == 0 ? 0 : 1;
}
