// Velmora's panel in Shotcut. frei0r hands every value over as 0 to 1, so the
// sliders show the editors' settings and store MSE / 4096 and (回数 - 1) / 7.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    property var velmoraParameters: ['MSE', 'count', 'one-point', 'replicate-edges']
    property int mseDefault: 108
    property int countDefault: 1
    // The controls are set from the filter without writing back to it.
    property bool blockUpdate: true

    function setControls() {
        blockUpdate = true;
        mseSlider.value = Math.round(filter.getDouble('MSE') * 4096);
        countSlider.value = 1 + Math.round(filter.getDouble('count') * 7);
        onePointCheck.checked = filter.getDouble('one-point') >= 0.5;
        replicateCheck.checked = filter.getDouble('replicate-edges') >= 0.5;
        blockUpdate = false;
    }

    function store(name, value) {
        if (!blockUpdate)
            filter.set(name, value);
    }

    width: 350
    height: 160
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('MSE', mseDefault / 4096);
            filter.set('count', (countDefault - 1) / 7);
            filter.set('one-point', 0);
            filter.set('replicate-edges', 0);
            filter.savePreset(velmoraParameters);
        }
        setControls();
    }

    GridLayout {
        columns: 3
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            Layout.columnSpan: 2
            parameters: velmoraParameters
            onPresetSelected: setControls()
        }

        Label {
            text: 'MSE'
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: mseSlider

            minimumValue: 0
            maximumValue: 4096
            stepSize: 1
            onValueChanged: store('MSE', Math.round(value) / 4096)
        }

        Shotcut.UndoButton {
            onClicked: mseSlider.value = mseDefault
        }

        Label {
            text: '回数'
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: countSlider

            minimumValue: 1
            maximumValue: 8
            stepSize: 1
            onValueChanged: store('count', (Math.round(value) - 1) / 7)
        }

        Shotcut.UndoButton {
            onClicked: countSlider.value = countDefault
        }

        Item {
            width: 1
        }

        CheckBox {
            id: onePointCheck

            text: '差分比較を5点→1点(より高速)'
            onCheckedChanged: store('one-point', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: onePointCheck.checked = false
        }

        Item {
            width: 1
        }

        CheckBox {
            id: replicateCheck

            text: qsTr('Replicate edges')
            onCheckedChanged: store('replicate-edges', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: replicateCheck.checked = false
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        target: filter
    }
}
