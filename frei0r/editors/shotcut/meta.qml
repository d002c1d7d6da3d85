// Shotcut's entry for velmora.so: Shotcut lists only the filters it has a
// panel for, read from share/shotcut/qml/filters/*/meta*.qml beside its program.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: 'Velmora'
    keywords: 'noise grain denoise median velmora'
    mlt_service: 'frei0r.velmora'
    qml: 'ui.qml'
}
