library(testthat)
library(Quillfen)

test_check("Quillfen")
