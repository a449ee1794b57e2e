# SPDX-License-Identifier: MIT
# Warnings for every target of the project; the build is kept free of them.
add_compile_options(-Wall -Wextra)
