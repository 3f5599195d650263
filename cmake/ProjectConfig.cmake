# One place for the language level, warnings and Qt safety defines; every target links it.
add_library(dq_project_config INTERFACE)
# Includes name their folder from the top of the tree ("core/base/Clock.h", "common/Dialogs.h"), so
# an include says where its header lives; generated headers sit at the same paths in the build.
target_include_directories(dq_project_config INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
target_compile_features(dq_project_config INTERFACE cxx_std_20)
target_compile_options(dq_project_config INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference $<$<BOOL:${DQ_WERROR}>:-Werror>)
target_compile_definitions(dq_project_config INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_FOREACH
    QT_NO_KEYWORDS
    QT_USE_QSTRINGBUILDER)
