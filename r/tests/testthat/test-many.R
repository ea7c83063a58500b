# graduate_many: every group the bits of its own graduate() or graduate_counts() call, whatever
# the threads; gaps within a group as missing ages; a bad group failing alone; the smoothings
# of an earlier result given again; bad arguments refused before anything is graduated.

us <- subset(us_mortality, year >= 2011 & age <= 90)
us$exposure <- round(1e5 * exp(-us$age / 40))
us$deaths <- round(us$exposure * us$q)
us$y <- log(us$deaths / us$exposure)
us <- us[sample(nrow(us)), ]                    # in no order
keys <- c("sex", "year")

alone <- function(frame, sex, year) frame[frame$sex == sex & frame$year == year, ]

test_that("every group gets the bits of its own call, on any number of threads", {
  many <- graduate_many(us, keys, deaths = "deaths", exposure = "exposure", threads = 3)
  expect_identical(unique(paste(many$sex, many$year)), paste(rep(c("female", "male"), each = 4), 2011:2014))
  fit <- graduate_counts(deaths, exposure, data = alone(us, "male", 2013))
  rows <- many$sex == "male" & many$year == 2013
  expect_identical(many$age[rows], 0:90)
  expect_same_bits(many$graduated[rows], fit$values)
  expect_same_bits(many$std_error[rows], fit$std_errors)
  expect_same_bits(many$rate[rows], fit$rates)
  expect_identical(c(many$h[rows][1], many$reml[rows][1]), c(fit$h, fit$diagnosis$reml))
  expect_identical(many$iterations[rows][1], fit$diagnosis$iterations)
  expect_identical(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", threads = 1), many)
  gaussian <- graduate_many(us, keys, value = "y", weight = "deaths", order = 3)
  fit <- graduate(y, deaths, order = 3, data = alone(us, "female", 2011))
  expect_same_bits(gaussian$graduated[gaussian$sex == "female" & gaussian$year == 2011], fit$values)
  expect_null(gaussian$rate)
})

test_that("an age that a group lacks is graduated as missing", {
  holed <- us[!(us$sex == "female" & us$year == 2012 & us$age %in% c(30, 31)), ]
  many <- graduate_many(holed, keys, deaths = "deaths", exposure = "exposure", h = 50)
  rows <- many$sex == "female" & many$year == 2012
  expect_identical(many$age[rows & many$filled], c(30L, 31L))
  expect_identical(sum(many$filled), 2L)
  one <- alone(us, "female", 2012)
  one$exposure[one$age %in% c(30, 31)] <- one$deaths[one$age %in% c(30, 31)] <- 0
  expect_same_bits(many$graduated[rows], graduate_counts(deaths, exposure, data = one, h = 50)$values)
})

test_that("a bad group fails alone", {
  bad <- us
  bad$exposure[bad$sex == "male" & bad$year == 2012 & bad$age == 40] <- -1
  expect_error(graduate_many(bad, keys, deaths = "deaths", exposure = "exposure"),
               "group sex = \"male\", year = 2012: exposure\\[\"40\"\\] is -1")
  kept <- graduate_many(bad, keys, deaths = "deaths", exposure = "exposure", errors = "keep")
  failed <- kept$sex == "male" & kept$year == 2012
  expect_true(all(is.na(kept$graduated[failed])) && all(kept$code[failed] == 11L))
  expect_match(kept$error[failed][1], "exposure[\"40\"] is -1", fixed = TRUE)
  expect_identical(kept$error[!failed], rep("", sum(!failed)))
  good <- graduate_many(us, keys, deaths = "deaths", exposure = "exposure")
  expect_same_bits(kept$graduated[!failed], good$graduated[!failed])
})

test_that("overdispersion = TRUE estimates each group's dispersion, as graduate_counts() does", {
  tiny <- data.frame(sex = "none", year = 2014, age = 0:6, deaths = c(0, 0, 5, 0, 0, 8, 0),
                     exposure = c(0, 0, 100, 0, 0, 100, 0))     # two exposed ages: no phi
  frame <- rbind(us[c(keys, "age", "deaths", "exposure")], tiny)
  many <- graduate_many(frame, keys, deaths = "deaths", exposure = "exposure", h = 50,
                        overdispersion = TRUE, errors = "keep", threads = 2)
  fit <- graduate_counts(deaths, exposure, data = alone(us, "female", 2014), h = 50, overdispersion = TRUE)
  rows <- many$sex == "female" & many$year == 2014
  expect_same_bits(many$std_error[rows], fit$std_errors)
  expect_identical(unique(many$dispersion[rows]), fit$diagnosis$dispersion)
  failed <- many$sex == "none"
  expect_identical(sort(unique(many$code)), c(0L, 29L))
  expect_identical(many$code == 29L, failed)
  expect_match(many$error[failed][1], "^group sex = \"none\", year = 2014: the dispersion cannot be estimated")
  expect_identical(unique(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", h = 50)$dispersion), 1)
})

test_that("the smoothings of a result, given again, give its bits", {
  chosen <- graduate_many(us, keys, deaths = "deaths", exposure = "exposure")
  smoothings <- unique(chosen[c("sex", "year", "h")])
  again <- graduate_many(us, keys, deaths = "deaths", exposure = "exposure", h = smoothings)
  expect_identical(again$evaluations, rep(1L, nrow(again)))
  expect_equal(again$graduated, chosen$graduated, tolerance = 1e-9)
  some <- smoothings
  some$h[1] <- NA                                             # chosen again
  expect_gt(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", h = some)$evaluations[1], 1L)
  expect_error(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", h = smoothings[-2, ]),
               "h has no row for group sex = \"female\", year = 2012")
  one_key <- subset(us, year == 2014)
  named <- graduate_many(one_key, "sex", deaths = "deaths", exposure = "exposure", h = c(male = 40, female = 60))
  expect_identical(unique(named$h), c(60, 40))
})

cases <- list(
  list(quote(graduate_many(us, keys, value = "y", deaths = "deaths")), "not both"),
  list(quote(graduate_many(us, keys, deaths = "deaths")), "exposure = is missing"),
  list(quote(graduate_many(us, keys, deaths = "d", exposure = "exposure")), "deaths = \"d\": data has no such column"),
  list(quote(graduate_many(us, "sex", deaths = "deaths", exposure = "exposure")), "has age 0 twice"),
  list(quote(graduate_many(transform(us, sex = replace(sex, 3, NA)), keys, deaths = "deaths",
                           exposure = "exposure")), "data\\[\\[\"sex\"\\]\\] is missing at row 3"),
  list(quote(graduate_many(transform(us, age = age + 0.5), keys, deaths = "deaths", exposure = "exposure")),
       "ages must be whole numbers"),
  list(quote(graduate_many(transform(us, h = 1), c("sex", "h"), deaths = "deaths", exposure = "exposure")),
       "would clash"),
  list(quote(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", order = 5)), "order"),
  list(quote(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", threads = -1)), "threads is -1"),
  list(quote(graduate_many(us, keys, value = "y", overdispersion = TRUE)), "the weights of value = are inverse"),
  list(quote(graduate_many(us, keys, deaths = "deaths", exposure = "exposure", errors = "raise")),
       "errors is \"raise\""),
  list(quote(graduate_many(as.list(us), keys, deaths = "deaths", exposure = "exposure")), "data must be a data frame"))

test_that("bad arguments are refused, naming the argument", {
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], label = deparse1(case[[1L]]))
})
