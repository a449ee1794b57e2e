# SPDX-License-Identifier: MIT
# The Python package's metadata as installers leave it (a .dist-info folder
# beside the package), so that importlib.metadata knows kelvaron and its
# version, and RPM's dependency generator gives python3dist(kelvaron). The
# name, description, licence, classifiers and Python requirement are
# python/pyproject.toml's; the
# version is the project's, which the package's __version__ states too
# (scripts/versions.sh checks it). Written into python_dist_info, which
# python/CMakeLists.txt installs beside the package (component python).
file(READ ${PROJECT_SOURCE_DIR}/python/pyproject.toml pyproject)
foreach(key name description requires-python)
  string(REGEX MATCH "\n${key} *= *\"([^\"]*)\"" match "${pyproject}")
  string(MAKE_C_IDENTIFIER "${key}" var)
  set(python_${var} "${CMAKE_MATCH_1}")
endforeach()
string(REGEX MATCH "\nlicense *= *{ *text *= *\"([^\"]*)\"" match "${pyproject}")
set(python_license "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nclassifiers *= *\\[([^]]*)\\]" match "${pyproject}")
string(REGEX MATCHALL "\"[^\"]*\"" classifiers "${CMAKE_MATCH_1}")
set(python_classifiers "")
foreach(classifier ${classifiers})
  string(REPLACE "\"" "" classifier "${classifier}")
  string(APPEND python_classifiers "Classifier: ${classifier}\n")
endforeach()
set(dist_info ${CMAKE_CURRENT_BINARY_DIR}/${python_name}-${PROJECT_VERSION}.dist-info)
set(python_dist_info ${dist_info})
# Also those of earlier versions, which a build folder keeps across a version
# change and importlib.metadata would find first from that folder.
file(GLOB stale_dist_info ${CMAKE_CURRENT_BINARY_DIR}/${python_name}-*.dist-info)
file(REMOVE_RECURSE ${dist_info} ${stale_dist_info})
file(WRITE ${dist_info}/METADATA
"Metadata-Version: 2.1
Name: ${python_name}
Version: ${PROJECT_VERSION}
Summary: ${python_description}
License: ${python_license}
${python_classifiers}Requires-Python: ${python_requires_python}
")
file(WRITE ${dist_info}/INSTALLER "cmake\n")
