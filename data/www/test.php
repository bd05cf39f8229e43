<?php
// A small page to check that VELANOX runs PHP.
echo "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Test PHP</title></head><body>\n";
echo "<h1>PHP fonctionne</h1>\n";
echo "<p>Version de PHP : " . htmlspecialchars(PHP_VERSION) . "</p>\n";
echo "<p>Date : " . date('Y-m-d H:i:s') . "</p>\n";
echo "</body></html>\n";
