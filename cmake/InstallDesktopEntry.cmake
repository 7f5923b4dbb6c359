# Runs at install time: puts the launcher and the icons where the desktop menus of the
# installing user look, pointing at the program in the install folder.

if(VIMBREL_DESKTOP_DATA_DIR)
    set(data "${VIMBREL_DESKTOP_DATA_DIR}")
elseif(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(data "$ENV{XDG_DATA_HOME}")
else()
    set(data "$ENV{HOME}/.local/share")
endif()
# file(INSTALL) puts DESTDIR in front of an absolute destination itself, and lists what
# it installs in the install manifest.

file(INSTALL "${VIMBREL_ICON_SOURCE}/vimbrel.svg" DESTINATION "${data}/icons/hicolor/scalable/apps")
foreach(size IN LISTS VIMBREL_ICON_SIZES)
    file(INSTALL "${VIMBREL_ICON_SOURCE}/vimbrel-${size}.png" DESTINATION "${data}/icons/hicolor/${size}x${size}/apps"
         RENAME vimbrel.png)
endforeach()

# The launcher's command line: a path with spaces or other reserved characters is quoted,
# with the escapes the desktop entry format asks for inside quotes and then in the value.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(exec "${prefix}/vimbrel")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES [=[[] 	"'\\><~|&;$*?#()`]]=])
    string(REPLACE [[\]] [[\\]] exec "${exec}")
    string(REPLACE [["]] [[\"]] exec "${exec}")
    string(REPLACE [[`]] [[\`]] exec "${exec}")
    string(REPLACE [[$]] [[\$]] exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE [[\]] [[\\]] exec "${exec}")
endif()

set(entry "${VIMBREL_STAGING}/vimbrel.desktop")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Version=1.0
Name=Vimbrel
GenericName=Lecteur de pages web en nombre
Comment=Ouvrir des listes d'adresses en onglets qui se chargent quelques-uns à la fois
Keywords=web;liens;onglets;liste;arbre;
Exec=${exec}
Icon=vimbrel
Terminal=false
Categories=Network;
StartupWMClass=vimbrel
")
file(INSTALL "${entry}" DESTINATION "${data}/applications")
