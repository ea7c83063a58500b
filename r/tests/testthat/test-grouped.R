# Deaths in age groups graduated into single ages: the Python package's numbers to the bit (the
# fixture that fixtures/grouped.py writes, data and all) for groups beside exposures by single
# age, grouped and none, and on a grid of groups by years; the groups' refusals with the
# library's codes; the methods on a grouped result. The fit's own arithmetic is the fit
# library's, tested there.

fixture <- utils::read.csv(test_path("fixtures", "grouped.csv"), colClasses = "character")
for (name in c("age", "year", "group_deaths", "exposure")) fixture[[name]] <- as.numeric(fixture[[name]])
case <- function(name) fixture[fixture$case == name, ]
first_of <- function(x) !duplicated(x$group)
group_deaths <- function(x) stats::setNames(x$group_deaths[first_of(x)], x$group[first_of(x)])
s <- case("sequence")
deaths <- group_deaths(s)
exposure <- stats::setNames(s$exposure, s$age)

test_that("grouped deaths give the Python package's graduation to the bit, however the groups come", {
  fit <- graduate_counts(rev(deaths), exposure)   # labels in any order
  expect_s3_class(fit, c("tavrel_grouped", "tavrel_counts", "tavrel_graduation"), exact = TRUE)
  expect_identical(names(fit$values), as.character(50:100))
  expect_identical(fit$deaths, deaths)
  expect_same_bits(fit$values, bits_double(s$ln_mu))
  expect_same_bits(fit$std_errors, bits_double(s$std_error))
  expect_same_bits(fit$edf, bits_double(s$edf))
  expect_same_bits(residuals(fit), bits_double(s$residual[first_of(s)]))
  expect_identical(names(residuals(fit)), names(deaths))
  table <- life_table(fit)
  expect_same_bits(table$e, bits_double(s$e))
  expect_same_bits(table$e_se, bits_double(s$e_se))
  # The same groups by bounds, and by labels, beside deaths in their order; exposures unnamed.
  bounds <- cbind(seq(50, 95, 5), c(seq(54, 94, 5), NA))
  for (groups in list(bounds, as.data.frame(bounds), names(deaths))) {
    other <- graduate_counts(unname(deaths), unname(exposure), groups = groups)
    expect_same_bits(other$values, fit$values)
  }

  g <- case("grouped exposure")
  share <- stats::setNames(g$exposure[first_of(g)], g$group[first_of(g)])
  expect_warning(spread <- graduate_counts(deaths, share, last_age = 100),
                 "the exposures are grouped: each group's is spread evenly over its ages (an approximation",
                 fixed = TRUE)
  expect_same_bits(spread$values, bits_double(g$ln_mu))
  expect_match(format(spread$call), "share")
  expect_true(any(grepl("grouped, each spread evenly", utils::capture.output(print(spread)))))
  # Rows of groups in data: their exposures those of the groups.
  rows <- data.frame(age = names(deaths), d = unname(deaths), e = unname(share))
  expect_warning(from_rows <- graduate_counts(d, e, data = rows, last_age = 100), "are grouped")
  expect_same_bits(from_rows$values, spread$values)

  n <- case("no exposure")
  none <- graduate_counts(deaths, NULL, last_age = 100)
  expect_same_bits(none$values, bits_double(n$ln_mu))
  expect_same_bits(graduate_counts(d, data = rows[c("age", "d")], last_age = 100)$values, none$values)
  expect_error(life_table(none), "a distribution of the deaths over the ages")
  # Without last_age an open group runs to 110.
  expect_identical(names(graduate_counts(deaths, h = 100)$values), as.character(50:110))
})

test_that("a matrix of groups by years gives the Python package's grid to the bit", {
  g <- case("grid")
  cells <- function(x) tapply(x, list(age = g$age, year = g$year), identity)
  firsts <- !duplicated(g[c("group", "year")])
  d <- tapply(g$group_deaths[firsts], list(g$group[firsts], g$year[firsts]), identity)
  grid <- graduate_counts(d[rev(rownames(d)), ], cells(g$exposure), threads = 2)
  expect_identical(dim(grid$values), c(30L, 6L))
  expect_same_bits(grid$values, cells(bits_double(g$ln_mu)))
  expect_same_bits(grid$std_errors, cells(bits_double(g$std_error)))
  expect_same_bits(grid$edf, cells(bits_double(g$edf)))
  residual <- residuals(grid)
  expect_identical(dimnames(residual), dimnames(d))
  expect_same_bits(residual, tapply(bits_double(g$residual)[firsts], list(g$group[firsts], g$year[firsts]),
                                    identity))
  table <- life_table(grid)
  expect_same_bits(table$e, bits_double(g$e))
  expect_same_bits(table$e_se, bits_double(g$e_se))
  frame <- as.data.frame(grid)
  expect_identical(frame$group, g$group)
  expect_equal(frame$group_deaths, g$group_deaths)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(grid, which = c("fit", "observed", "residuals", "edf")))
  expect_error(graduate_counts(d, d * 100), "grouped exposures on a matrix are not taken")
  expect_error(predict(grid, list(60:95, 2001:2006)), "is not carried beyond its cells")
})

test_that("an estimated dispersion widens a grouped fit's errors and keeps its rates", {
  poisson <- graduate_counts(deaths, exposure, h = 100)
  quasi <- graduate_counts(deaths, exposure, h = 100, overdispersion = TRUE)
  phi <- quasi$diagnosis$dispersion
  expect_true(phi != 1)
  expect_same_bits(quasi$values, poisson$values)
  expect_equal(quasi$std_errors, sqrt(phi) * poisson$std_errors)
  expect_equal(residuals(quasi), residuals(poisson) / sqrt(phi))
  expect_equal(life_table(quasi)$e_se, sqrt(phi) * life_table(poisson)$e_se)
})

test_that("bad groupings are refused with the library's codes", {
  k <- the$k
  cases <- list(
    list(c("0", "1-4", "3-9"), "the groups \"1-4\" and \"3-9\" share ages 3-4", k$TAVREL_FIT_GROUPS_OVERLAP),
    list(c("0", "1-4", "10-14"), "ages 5-9 lie between the groups \"1-4\" and \"10-14\", in neither",
         k$TAVREL_FIT_GROUPS_GAP),
    list(cbind(c(0, 5, 10), c(4, 3, 14)), "the group \"5-3\" ends before it starts: it has no ages",
         k$TAVREL_FIT_EMPTY_GROUP),
    list(c("0-4", "5+", "10-14"), "the open group \"5+\" comes before \"10-14\": only the last group may be open",
         k$TAVREL_FIT_OPEN_NOT_LAST),
    list(c("105-109", "110-114", "115+"), "the open group \"115+\" would end at 110, before it starts",
         k$TAVREL_FIT_EMPTY_GROUP),
    list(c("0-4", "5-9", "ten"), "the age group \"ten\" is not of the forms \"0\", \"1-4\" or \"85+\"", NA))
  for (c in cases) {
    e <- tryCatch(graduate_counts(c(10, 20, 30), NULL, groups = c[[1L]]), tavrel_error = identity)
    expect_identical(conditionMessage(e), c[[2L]])
    expect_identical(e$code, as.integer(c[[3L]]))
  }
  # The exposures' ages and lengths, and groups beside deaths by single age.
  expect_error(graduate_counts(deaths, exposure[-3]), "the exposures have no age 52, which the group of it needs")
  expect_error(graduate_counts(deaths, unname(exposure[-1]), last_age = 100),
               "exposure has 50 ages; the groups span 51 (50-100)", fixed = TRUE)
  expect_error(graduate_counts(deaths, c(exposure, `101` = 1)[-10]), "no age 59")
  expect_error(graduate_counts(1:20, 1:20, groups = "0-19"), "deaths has 20 groups and groups 1")
  expect_error(graduate_counts(1:20, 1:20, last_age = 20), "last_age = is for deaths in age groups")
  bad <- deaths
  bad[["60-64"]] <- -1
  expect_error(graduate_counts(bad, exposure), "deaths[\"60-64\"] is -1", fixed = TRUE)
})

test_that("the methods read a grouped fit: print, summary, frame, predict, plot", {
  fit <- graduate_counts(deaths, exposure)
  text <- utils::capture.output(print(fit), print(summary(fit)))
  expect_true(any(grepl("groups: 10: 50-54, 55-59, 60-64, ..., 95+ (to age 100)", text, fixed = TRUE)))
  expect_true(any(grepl("of 10 exposed groups", text, fixed = TRUE)))
  frame <- as.data.frame(fit)
  expect_identical(names(frame), c("age", "group", "group_deaths", "group_exposure", "observed_rate", "ln_mu",
                                   "mu", "q", "std_error", "mu_lower", "mu_upper", "edf", "expected_deaths",
                                   "deviance_residual"))
  # A group's expected deaths are the sum over its ages.
  expect_equal(as.vector(tapply(frame$expected_deaths, frame$group, sum)[names(deaths)]),
               as.vector(deaths - residuals(fit, type = "response")))
  expect_error(vcov(fit), "not available")
  fit <- graduate_counts(deaths, exposure, h = 1e4)
  beyond <- predict(fit, 45:110, type = "response")
  expect_equal(unname(beyond[as.character(50:100)]), unname(fit$rates), tolerance = 1e-8)
  expect_identical(life_table(fit, ages = 45:110)$age, 45:110)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, which = c("fit", "residuals", "edf")))
  expect_silent(plot(graduate_counts(deaths, NULL, h = 10), log = FALSE))
})
