# Results keep the labels of the data; a gap among labels that are whole numbers (ages, years)
# enters as a missing cell, with a warning, and gives the bits of the same cell given as
# missing; the columns of a data frame, by name or as expressions, give what the vectors give.

us <- us_counts(years = 2005:2014, ages = 40:80)
D <- us$deaths
E <- us$exposure
d <- D[, "2014"]
e <- E[, "2014"]

test_that("results are labelled like the data", {
  fit <- graduate_counts(d, e)
  for (field in c("values", "rates", "std_errors", "edf")) expect_identical(names(fit[[field]]), names(d))
  grid <- graduate(log(D / E), D, h = 10, v = 1)
  for (field in c("values", "std_errors", "edf")) expect_identical(dimnames(grid[[field]]), dimnames(D))
  bare <- graduate(unname(log(d / e)), unname(d), h = 10)
  expect_null(names(bare$values))
  expect_null(bare$filled)
})

test_that("a gap among the ages is a missing cell, with a warning", {
  kept <- setdiff(names(d), c("55", "70", "71"))
  expect_warning(gapped <- graduate_counts(d[kept], e[kept], h = 50), "no values for 55, 70-71")
  explicit <- graduate_counts(replace(d, c("55", "70", "71"), 0), replace(e, c("55", "70", "71"), 0), h = 50)
  expect_identical(names(gapped$values), names(d))
  expect_same_bits(gapped$values, explicit$values)
  expect_same_bits(gapped$std_errors, explicit$std_errors)
  expect_identical(names(which(gapped$filled)), c("55", "70", "71"))
  expect_equal(unname(gapped$edf[c("55", "70", "71")]), c(0, 0, 0))
  y <- log(d / e)
  expect_warning(g <- graduate(y[kept], d[kept], h = 50), "weight 0")
  expect_same_bits(g$values, graduate(replace(y, c("55", "70", "71"), NA), replace(d, c("55", "70", "71"), 0),
                                      h = 50)$values)
})

test_that("a gap among the ages and years of a matrix is a row or column of missing cells", {
  rows <- setdiff(rownames(D), "60")
  cols <- setdiff(colnames(D), c("2008", "2009"))
  expect_warning(gapped <- graduate_counts(D[rows, cols], E[rows, cols], h = 10, v = 30),
                 "rows 60 and columns 2008-2009")
  E0 <- E
  E0["60", ] <- 0
  E0[, c("2008", "2009")] <- 0
  explicit <- graduate_counts(D * (E0 > 0), E0, h = 10, v = 30)
  expect_identical(dimnames(gapped$values), dimnames(D))
  expect_same_bits(gapped$values, explicit$values)
  expect_identical(sum(gapped$filled), 41L * 2L + 8L)
})

test_that("the columns of a data frame give what the vectors give", {
  long <- data.frame(age = rep(40:80, 10), year = rep(2005:2014, each = 41), d = as.vector(D),
                     e = as.vector(E))
  long <- long[nrow(long):1, ]                              # any order of the rows
  one <- long[long$year == 2014, ]
  expect_same_bits(graduate_counts(d, e, data = one)$values, graduate_counts(d, e)$values)
  by_name <- graduate_counts("d", "e", data = one)
  expect_identical(names(by_name$values), as.character(40:80))
  expected <- graduate(log(d / e), d, h = 5)
  from_frame <- graduate(log(d / e), d, data = one, h = 5)
  expect_same_bits(from_frame$values, expected$values)
  expect_identical(names(from_frame$values), names(expected$values))
  grid <- graduate_counts(d, e, data = long, year = "year", h = 10, v = 30)
  expect_identical(dimnames(grid$values), dimnames(D))
  expect_same_bits(grid$values, graduate_counts(D, E, h = 10, v = 30)$values)
  # A cell without a row is missing.
  expect_warning(holed <- graduate_counts(d, e, data = long[-5, ], year = "year", h = 10, v = 30),
                 "1 cells \\(age, year\\) have no row")
  cell <- cbind(as.character(long$age[5]), as.character(long$year[5]))
  expect_identical(c(holed$filled[cell], holed$exposure[cell], sum(holed$filled)), c(1, 0, 1))
  rows_in_order <- graduate(d, data = one, age = NULL, h = 5)
  expect_null(names(rows_in_order$values))
  expect_same_bits(rows_in_order$values, graduate(one$d, h = 5)$values)
})
