# The screenshot of the AppStream metainfo: the real window on the demo
# database (scripts/demo-database), drawn by zel-unlocker-snapshot on Qt's
# offscreen platform. AppStream takes screenshots by web address only, so the
# metainfo names ZEL_PACKAGE_SCREENSHOT_URL and the picture is made for
# publishing there: target zel_screenshot (scripts/package builds it and puts
# the picture beside the packages).
set(ZEL_PACKAGE_SCREENSHOT_URL "${ZEL_PACKAGE_HOMEPAGE}screenshots/zel-unlocker.png"
    CACHE STRING "Where the AppStream metainfo's screenshot is published")
set(ZEL_SCREENSHOT ${CMAKE_BINARY_DIR}/packaging/screenshots/zel-unlocker.png)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/screenshots)
# The database goes by a name relative to the picture's folder, so that the
# path field shows no folder of the build machine. (The demo's names are UTF-8.)
add_custom_command(OUTPUT ${ZEL_SCREENSHOT}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo-database $<TARGET_FILE:zel-sqlite3> Tarvo.s3db
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:zel-unlocker-snapshot> Tarvo.s3db ${ZEL_SCREENSHOT}
    COMMAND ${CMAKE_COMMAND} -E rm -f Tarvo.s3db
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/screenshots
    DEPENDS zel-sqlite3 zel-unlocker-snapshot ${CMAKE_SOURCE_DIR}/scripts/demo-database
            ${CMAKE_SOURCE_DIR}/scripts/demo.sql ${CMAKE_SOURCE_DIR}/src/CZelUnlockerCtrl/ProductSchema.sql
    COMMENT "Taking the screenshot of the window for the AppStream metainfo"
    VERBATIM)
add_custom_target(zel_screenshot DEPENDS ${ZEL_SCREENSHOT})
