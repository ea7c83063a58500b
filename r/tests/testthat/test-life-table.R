# The life table: the Python package's numbers to the bit for a sequence and a matrix, within the
# data and carried beyond them (the fixture that fixtures/life-table.py writes, data and all), the
# rows labelled by age and year, and the refusals. The table's own arithmetic is the fit library's, tested there.

# Every column as text (bits such as 4000000000000000 are no numbers), the data made numbers.
fixture <- utils::read.csv(test_path("fixtures", "life-table.csv"), colClasses = "character")
for (name in c("age", "year", "deaths", "exposure")) fixture[[name]] <- as.numeric(fixture[[name]])
columns <- c("q", "q_se", "q_lower", "q_upper", "l", "d", "L", "T", "e", "e_se", "e_lower",
             "e_upper")

test_that("life_table() gives the Python package's table to the bit", {
  s <- fixture[fixture$case == "sequence", ]
  fit <- graduate_counts(stats::setNames(s$deaths, s$age), s$exposure)
  table <- life_table(fit, radix = 100000, level = 0.9, open = FALSE)
  expect_identical(names(table), c("age", columns))
  expect_equal(table$age, s$age)
  expect_same_bits(as.matrix(table[columns]), vapply(s[columns], bits_double, numeric(nrow(s))))

  g <- fixture[fixture$case == "grid", ]
  cells <- function(x) tapply(x, list(age = g$age, year = g$year), identity)
  grid <- graduate_counts(cells(g$deaths), cells(g$exposure))
  table <- life_table(grid)
  expect_identical(names(table), c("age", "year", columns))
  # A year's ages after another's, as Python's frame (and the fixture) has them.
  expect_equal(table[c("age", "year")], data.frame(age = g$age, year = g$year), ignore_attr = TRUE)
  expect_same_bits(as.matrix(table[columns]), vapply(g[columns], bits_double, numeric(nrow(g))))
})

test_that("life_table(ages =, years =) gives the Python package's table beyond the data", {
  s <- fixture[fixture$case == "sequence", ]
  fit <- graduate_counts(stats::setNames(s$deaths, s$age), s$exposure)
  expect_identical(life_table(fit, ages = 70:80), life_table(fit))        # within: the fit's own
  b <- fixture[fixture$case == "sequence beyond", ]
  table <- life_table(fit, ages = c(110, 60))
  expect_equal(table$age, b$age)
  expect_same_bits(as.matrix(table[columns]), vapply(b[columns], bits_double, numeric(nrow(b))))

  g <- fixture[fixture$case == "grid", ]
  cells <- function(x) tapply(x, list(age = g$age, year = g$year), identity)
  grid <- graduate_counts(cells(g$deaths), cells(g$exposure))
  b <- fixture[fixture$case == "grid beyond", ]
  table <- life_table(grid, level = 0.9, ages = 90, years = 2010)
  expect_equal(table[c("age", "year")], data.frame(age = b$age, year = b$year), ignore_attr = TRUE)
  expect_same_bits(as.matrix(table[columns]), vapply(b[columns], bits_double, numeric(nrow(b))))
})

test_that("life_table() refuses what has no table", {
  counts <- graduate_counts(stats::setNames(fixture$deaths[1:20], 65:84), fixture$exposure[1:20])
  cases <- list(
    list(quote(life_table(graduate(log(counts$deaths), counts$deaths))), "values with weights"),
    list(quote(life_table(lm(1 ~ 1))), "of class lm"),
    list(quote(life_table(counts, radix = 0)), "radix is 0: the population at the first age"),
    list(quote(life_table(counts, level = 95)), "level is 95: the intervals' level"),
    list(quote(life_table(counts, open = NA)), "open is NA: it must be TRUE"),
    list(quote(life_table(counts, ages = 100.5)), "ages is 100.5: the ages must be whole numbers"),
    list(quote(life_table(counts, years = 2020)), "years = extends a matrix of ages by years"),
    list(quote(life_table(counts, ages = 1e7)), "the ages run from 65 to 10000000, 9,999,936 cells for 21"),
    list(quote(life_table(graduate_counts(stats::setNames(counts$deaths, letters[1:20]),
                                          counts$exposure), ages = 30)),
         "ages = adds cells to labels that are whole numbers"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], class = "tavrel_error")
  # A smoothing that the data's cells bear and the longer system does not: the refusal says so.
  g <- fixture[fixture$case == "grid", ]
  cells <- function(x) tapply(x, list(age = g$age, year = g$year), identity)
  stiff <- graduate_counts(cells(g$deaths), cells(g$exposure), h = 1e8, v = 1e3)
  e <- tryCatch(life_table(stiff, years = 2030), tavrel_error = identity)
  expect_match(conditionMessage(e), paste("^the graduation at the result's smoothing over ages 70-79",
                                          "by years 2001-2030 fails: at h = 1e\\+08.*condition estimate"))
  expect_identical(c(e[["function"]], as.character(e$code)), c("TavrelFitCounts2", "-5"))
})
